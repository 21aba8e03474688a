// WebAssembly threads: one module with a shared memory, run on two workers
// at once. Only a cross-origin isolated page has SharedArrayBuffer, and so
// a shared WebAssembly.Memory; elsewhere this is not even tried.

export function isCrossOriginIsolated() {
  return globalThis.crossOriginIsolated === true;
}

// Each worker adds 1 to the shared counter `times` times; the total tells
// whether every atomic add held.
export async function countOnWorkers({ workers = 2, times = 100000 } = {}) {
  const memory = new WebAssembly.Memory({ initial: 1, maximum: 1, shared: true });
  const module = await WebAssembly.compileStreaming(fetch(new URL("../wasm/threads.wasm", import.meta.url)));
  const runs = Array.from({ length: workers }, () => new Promise((resolve, reject) => {
    const worker = new Worker(new URL("./threads_worker.mjs", import.meta.url), { type: "module" });
    worker.onmessage = ({ data }) => {
      worker.terminate();
      if (data.error) reject(new Error(data.error));
      else resolve(data.last);
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(new Error(event.message || "worker failed to start"));
    };
    worker.postMessage({ module, memory, times });
  }));
  await Promise.all(runs);
  return { total: Atomics.load(new Int32Array(memory.buffer), 0), expected: workers * times, workers };
}
