// Floor-plan measurements come from the WebAssembly module, so a page that
// shows them has proven the module was fetched, compiled and run.
import { floorPlan } from "./plan.js";

const planOffset = 0;
const textOffset = 4096;

export async function measurePlan(label) {
  const { instance } = await WebAssembly.instantiateStreaming(
    fetch(new URL("../wasm/room.wasm", import.meta.url)));
  const { memory, floorArea, wallLength, adler32 } = instance.exports;

  new Float64Array(memory.buffer, planOffset, floorPlan.length * 2).set(floorPlan.flat());
  const text = new TextEncoder().encode(label);
  new Uint8Array(memory.buffer, textOffset, text.length).set(text);

  return {
    area: floorArea(planOffset, floorPlan.length),
    wallLength: wallLength(planOffset, floorPlan.length),
    checksum: (adler32(textOffset, text.length) >>> 0).toString(16).padStart(8, "0"),
  };
}
