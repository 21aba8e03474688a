// One of the counting workers: instantiates the module on the memory it is
// handed and counts.
onmessage = async ({ data: { module, memory, times } }) => {
  try {
    const instance = await WebAssembly.instantiate(module, { env: { memory } });
    postMessage({ last: instance.exports.count(times) });
  } catch (error) {
    postMessage({ error: String(error.message || error) });
  }
};
