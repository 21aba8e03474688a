// The turning room on the start page. WebGL when the browser offers it,
// otherwise the same triangles painted back to front on a 2D canvas.
import { cross, dot, lookAt, multiply, normalize, perspective, subtract, transformPoint } from "./matrix.js";
import { ceilingHeight, floorPlan, furniture, triangulate } from "./plan.js";

const wallColor = [0.86, 0.84, 0.8];
const floorColor = [0.6, 0.42, 0.26];
const light = normalize([0.5, 1, 0.3]);

export function startRoom(canvas, { preferCanvas = false } = {}) {
  const triangles = buildScene();
  const gl = preferCanvas ? null : canvas.getContext("webgl", { antialias: true, preserveDrawingBuffer: true });
  const draw = gl ? webglPainter(gl, triangles) : canvasPainter(canvas.getContext("2d"), triangles);
  const renderer = gl ? "webgl" : "canvas";
  canvas.dataset.renderer = renderer;

  const frame = (time) => {
    draw(viewProjection(canvas, 0.6 + time * 0.00025));
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  return renderer;
}

function viewProjection(canvas, angle) {
  const eye = [10.5 * Math.sin(angle), 8, 10.5 * Math.cos(angle)];
  const view = lookAt(eye, [0, 1.2, 0], [0, 1, 0]);
  return multiply(perspective(Math.PI / 4.2, canvas.width / canvas.height, 0.5, 60), view);
}

// Every triangle is wound counter-clockwise when seen from the side its
// normal points to, so back-face culling hides the walls nearest the camera
// and leaves an open, doll's-house view of the inside.
function buildScene() {
  const xs = floorPlan.map(([x]) => x);
  const ys = floorPlan.map(([, y]) => y);
  const centreX = (Math.min(...xs) + Math.max(...xs)) / 2;
  const centreY = (Math.min(...ys) + Math.max(...ys)) / 2;
  const world = ([x, y], height = 0) => [x - centreX, height, y - centreY];

  const triangles = [];
  const push = (a, b, c, normal, color, textured = 0) => {
    const facing = dot(cross(subtract(b, a), subtract(c, a)), normal) > 0;
    triangles.push({ points: facing ? [a, b, c] : [a, c, b], normal, color, textured });
  };
  const quad = (a, b, c, d, normal, color) => {
    push(a, b, c, normal, color);
    push(a, c, d, normal, color);
  };

  for (const [a, b, c] of triangulate(floorPlan)) {
    push(world(floorPlan[a]), world(floorPlan[b]), world(floorPlan[c]), [0, 1, 0], floorColor, 1);
  }

  const turn = Math.sign(floorPlan.reduce((sum, [x0, y0], i) => {
    const [x1, y1] = floorPlan[(i + 1) % floorPlan.length];
    return sum + x0 * y1 - x1 * y0;
  }, 0));
  floorPlan.forEach((start, i) => {
    const end = floorPlan[(i + 1) % floorPlan.length];
    const inward = normalize([-turn * (end[1] - start[1]), 0, turn * (end[0] - start[0])]);
    quad(world(start), world(end), world(end, ceilingHeight), world(start, ceilingHeight), inward, wallColor);
  });

  for (const { at, size: [width, height, depth], color } of furniture) {
    const [x0, , z0] = world(at);
    const [x1, z1] = [x0 + width, z0 + depth];
    const corner = (x, y, z) => [x, y, z];
    quad(corner(x0, height, z0), corner(x1, height, z0), corner(x1, height, z1), corner(x0, height, z1), [0, 1, 0], color);
    quad(corner(x0, 0, z0), corner(x1, 0, z0), corner(x1, height, z0), corner(x0, height, z0), [0, 0, -1], color);
    quad(corner(x0, 0, z1), corner(x1, 0, z1), corner(x1, height, z1), corner(x0, height, z1), [0, 0, 1], color);
    quad(corner(x0, 0, z0), corner(x0, 0, z1), corner(x0, height, z1), corner(x0, height, z0), [-1, 0, 0], color);
    quad(corner(x1, 0, z0), corner(x1, 0, z1), corner(x1, height, z1), corner(x1, height, z0), [1, 0, 0], color);
  }
  return triangles;
}

function shade(normal) {
  return 0.55 + 0.45 * Math.max(0, dot(normal, light));
}

const vertexShader = `
attribute vec3 position;
attribute vec3 normal;
attribute vec3 color;
attribute float textured;
uniform mat4 viewProjection;
varying vec3 vColor;
varying vec2 vFloor;
varying float vTextured;
varying float vLight;
uniform vec3 light;
void main() {
  gl_Position = viewProjection * vec4(position, 1.0);
  vColor = color;
  vFloor = position.xz * 0.5;
  vTextured = textured;
  vLight = 0.55 + 0.45 * max(0.0, dot(normal, light));
}`;

const fragmentShader = `
precision mediump float;
uniform sampler2D floorTexture;
varying vec3 vColor;
varying vec2 vFloor;
varying float vTextured;
varying float vLight;
void main() {
  vec3 base = mix(vColor, texture2D(floorTexture, vFloor).rgb, vTextured);
  gl_FragColor = vec4(base * vLight, 1.0);
}`;

function webglPainter(gl, triangles) {
  const program = linkProgram(gl, vertexShader, fragmentShader);
  const stride = 10;
  const data = new Float32Array(triangles.length * 3 * stride);
  let offset = 0;
  for (const { points, normal, color, textured } of triangles) {
    for (const point of points) {
      data.set([...point, ...normal, ...color, textured], offset);
      offset += stride;
    }
  }
  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, data, gl.STATIC_DRAW);
  const attribute = (name, size, start) => {
    const location = gl.getAttribLocation(program, name);
    gl.enableVertexAttribArray(location);
    gl.vertexAttribPointer(location, size, gl.FLOAT, false, stride * 4, start * 4);
  };
  attribute("position", 3, 0);
  attribute("normal", 3, 3);
  attribute("color", 3, 6);
  attribute("textured", 1, 9);

  gl.useProgram(program);
  gl.uniform3fv(gl.getUniformLocation(program, "light"), light);
  gl.uniform1i(gl.getUniformLocation(program, "floorTexture"), 0);
  loadFloorTexture(gl);

  gl.enable(gl.DEPTH_TEST);
  gl.enable(gl.CULL_FACE);
  gl.clearColor(0.09, 0.13, 0.17, 1);
  const where = gl.getUniformLocation(program, "viewProjection");
  return (matrix) => {
    gl.viewport(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight);
    gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
    gl.uniformMatrix4fv(where, false, matrix);
    gl.drawArrays(gl.TRIANGLES, 0, triangles.length * 3);
  };
}

function linkProgram(gl, vertexSource, fragmentSource) {
  const program = gl.createProgram();
  for (const [type, source] of [[gl.VERTEX_SHADER, vertexSource], [gl.FRAGMENT_SHADER, fragmentSource]]) {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader));
    gl.attachShader(program, shader);
  }
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
  return program;
}

// Until the oak image arrives the floor shows one pixel of its mean colour.
function loadFloorTexture(gl) {
  const texture = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  const mean = floorColor.map((c) => Math.round(c * 255));
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array([...mean, 255]));
  const image = new Image();
  image.src = new URL("../img/oak.webp", import.meta.url);
  image.decode().then(() => {
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, image);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.REPEAT);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.REPEAT);
    gl.generateMipmap(gl.TEXTURE_2D);
  }, (error) => console.error("floor texture:", error));
}

function canvasPainter(context, triangles) {
  const { width, height } = context.canvas;
  return (matrix) => {
    const visible = [];
    for (const triangle of triangles) {
      const clip = triangle.points.map((point) => transformPoint(matrix, point));
      if (clip.some(([, , , w]) => w <= 0)) continue;
      const screen = clip.map(([x, y, , w]) => [(x / w + 1) * width / 2, (1 - y / w) * height / 2]);
      const [[ax, ay], [bx, by], [cx, cy]] = screen;
      // Canvas y points down, so a front face turns clockwise here.
      if ((bx - ax) * (cy - ay) - (by - ay) * (cx - ax) >= 0) continue;
      visible.push({ screen, depth: clip.reduce((sum, [, , , w]) => sum + w, 0), triangle });
    }
    // Everything stands on the floor, so the floor goes first whatever the
    // depth of its large triangles says; the rest is painted far to near.
    visible.sort((a, b) => b.triangle.textured - a.triangle.textured || b.depth - a.depth);

    context.fillStyle = "#172129";
    context.fillRect(0, 0, width, height);
    for (const { screen, triangle } of visible) {
      const light = shade(triangle.normal);
      const [r, g, b] = triangle.color.map((c) => Math.round(c * light * 255));
      context.fillStyle = context.strokeStyle = `rgb(${r} ${g} ${b})`;
      context.beginPath();
      context.moveTo(...screen[0]);
      context.lineTo(...screen[1]);
      context.lineTo(...screen[2]);
      context.closePath();
      context.fill();
      context.stroke();
    }
  };
}
