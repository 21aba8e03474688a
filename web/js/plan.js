// The demo room: an L-shaped floor plan in metres, plan x to the east and
// plan y to the south, plus a few pieces of furniture standing in it.
import { formatArea, formatMetres } from "./units.mjs";

export const ceilingHeight = 2.6;

export const floorPlan = [
  [0, 0], [8, 0], [8, 5], [5, 5], [5, 9], [0, 9],
];

// at: plan position of the south-west corner; size: width, height, depth.
export const furniture = [
  { at: [0.6, 0.6], size: [2.2, 0.75, 1.0], color: [0.66, 0.85, 0.86] },
  { at: [5.4, 1.0], size: [2.0, 0.9, 0.9], color: [0.88, 0.48, 0.18] },
  { at: [0.4, 6.4], size: [0.9, 1.9, 2.2], color: [0.55, 0.6, 0.66] },
];

export function describePlan(area, wallLength) {
  return `${formatArea(area)} floor · ${formatMetres(wallLength)} of wall`;
}

// Ear clipping. Enough for the small simple polygons of a floor plan; the
// result lists each triangle as three indices into points.
export function triangulate(points) {
  const signedArea = points.reduce((sum, [x0, y0], i) => {
    const [x1, y1] = points[(i + 1) % points.length];
    return sum + x0 * y1 - x1 * y0;
  }, 0);
  const turn = Math.sign(signedArea);
  const cross = (a, b, c) =>
    (points[b][0] - points[a][0]) * (points[c][1] - points[a][1]) -
    (points[b][1] - points[a][1]) * (points[c][0] - points[a][0]);
  const inside = (p, a, b, c) =>
    cross(a, b, p) * turn >= 0 && cross(b, c, p) * turn >= 0 && cross(c, a, p) * turn >= 0;

  const open = points.map((_, i) => i);
  const triangles = [];
  for (let guard = 0; open.length > 3 && guard < points.length * points.length; guard++) {
    for (let k = 0; k < open.length; k++) {
      const a = open[(k + open.length - 1) % open.length];
      const b = open[k];
      const c = open[(k + 1) % open.length];
      if (cross(a, b, c) * turn <= 0) continue;
      if (open.some((p) => p !== a && p !== b && p !== c && inside(p, a, b, c))) continue;
      triangles.push([a, b, c]);
      open.splice(k, 1);
      break;
    }
  }
  if (open.length === 3) triangles.push(open);
  return triangles;
}
