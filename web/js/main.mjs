// Start-up: each check runs on its own and reports to the status panel, so
// one failure shows as a red line instead of an empty page.
import { describePlan } from "./plan.js";
import { measurePlan } from "./measure.mjs";
import { showProjects } from "./panels.mjs";
import { startRoom } from "./room.mjs";
import { createStatus } from "./status.mjs";
import { countOnWorkers, isCrossOriginIsolated } from "./threads.mjs";

const fontFamily = "Lumvera Sans";
const status = createStatus(document.getElementById("status-list"), [
  ["modules", "Modules"], ["renderer", "Renderer"], ["wasm", "WebAssembly"],
  ["font", "Font"], ["projects", "Projects"], ["video", "Video"], ["isolation", "Isolation"],
]);

async function check(name, run) {
  try {
    await run();
  } catch (error) {
    status.report(name, String(error.message || error), false);
    console.error(`${name}:`, error);
  }
}

const checks = [
  check("modules", () => status.report("modules", "ES modules ok", true)),

  check("renderer", () => {
    const preferCanvas = new URLSearchParams(location.search).get("renderer") === "canvas";
    const renderer = startRoom(document.getElementById("room"), { preferCanvas });
    status.report("renderer", renderer === "webgl" ? "WebGL" : "Canvas 2D", true, { renderer });
  }),

  check("wasm", async () => {
    const { area, wallLength, checksum } = await measurePlan(document.title);
    document.getElementById("room-caption").textContent = describePlan(area, wallLength);
    status.report("wasm", "wasm ok", true,
      { area: String(area), wallLength: String(wallLength), checksum });
  }),

  check("font", async () => {
    await document.fonts.load(`16px "${fontFamily}"`);
    await document.fonts.ready;
    const loaded = document.fonts.check(`16px "${fontFamily}"`);
    status.report("font", loaded ? fontFamily : `${fontFamily} missing`, loaded);
  }),

  check("projects", async () => {
    const count = await showProjects(document.getElementById("project-list"));
    status.report("projects", `${count} loaded`, true, { count: String(count) });
  }),

  check("video", () => new Promise((resolve, reject) => {
    const video = document.getElementById("tour");
    const ready = () => {
      status.report("video", `ready · ${video.duration.toFixed(1)} s`, true);
      resolve();
    };
    if (video.readyState >= HTMLMediaElement.HAVE_METADATA) return ready();
    video.addEventListener("loadedmetadata", ready, { once: true });
    video.addEventListener("error", () => reject(new Error(`video error ${video.error?.code}`)), { once: true });
  })),

  // Off is no failure: the launcher's default build does not isolate.
  check("isolation", async () => {
    if (!isCrossOriginIsolated()) {
      status.report("isolation", "off · no SharedArrayBuffer", true, { isolated: "false" });
      return;
    }
    const { total, expected, workers } = await countOnWorkers();
    status.report("isolation", `on · ${workers} wasm threads: ${total.toLocaleString("en")}`,
      total === expected, { isolated: "true", total: String(total), expected: String(expected) });
  }),
];

Promise.all(checks).then(() => { document.body.dataset.ready = "true"; });
