// What revalidation saves at each launch of the browser: the system's
// chromium opens a page that imports a large generated script and compiles
// and runs a large generated WebAssembly module, served by the service with
// no-store (the default) and with revalidation. Each series has a profile
// of its own that lives across its launches, the browser closed between
// launches, the series interleaved.
//
//   node bench/code_cache.mjs SERVE_PROGRAM [LAUNCHES [SERIES_PAIRS]]
//
// SERVE_PROGRAM is lumvera_bench_serve (-DLUMVERA_BENCH=ON). Needs wat2wasm
// (wabt) and the browser test's playwright-core (tests/browser, npm ci).
// Prints one line per launch and the medians.
//
// With CAD=DIR (the folder of npm's occt-import-js: dist/ and test/), the
// page is a real app's instead: the 7.6 MB CAD kernel and a STEP import,
// timed from the page's start to the imported model.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../tests/browser/package.json"));
const { chromium } = require("playwright-core");

const serveProgram = path.resolve(process.argv[2] ?? "");
const launches = Number(process.argv[3] ?? 8);
const pairs = Number(process.argv[4] ?? 2);
const basePort = Number(process.env.BENCH_PORT ?? 18797);
const functionCount = Number(process.env.FUNCTIONS ?? 2000);
// Loop rounds per call: enough work per function that its tier matters.
const iterations = Number(process.env.ITERATIONS ?? 400);

// A module of many functions, each a loop over unrolled arithmetic with
// constants of its own, so no two compile alike: about 0.8 MB with the
// default count.
function moduleText() {
  const lines = ["(module"];
  for (let f = 0; f < functionCount; f++) {
    const body = [];
    for (let k = 0; k < 24; k++) {
      const c = (f * 7919 + k * 104729) % 65521 + 1;
      body.push(`(local.set $x (i32.xor (i32.mul (local.get $x) (i32.const ${c})) (i32.shr_u (local.get $x) (i32.const ${(k % 13) + 3}))))`);
    }
    lines.push(`(func (export "f${f}") (param $n i32) (result i32) (local $x i32) (local $i i32)
  (local.set $x (i32.add (local.get $n) (i32.const ${f})))
  (block $done (loop $next
    (br_if $done (i32.ge_u (local.get $i) (local.get $n)))
    ${body.join("\n    ")}
    (local.set $i (i32.add (local.get $i) (i32.const 1)))
    (br $next)))
  (local.get $x))`);
  }
  lines.push(")");
  return lines.join("\n");
}

// A script bundle of many small functions, about 4 MB.
function bundleText() {
  const parts = [];
  for (let f = 0; f < 20000; f++) {
    parts.push(`function g${f}(a) { let s = a + ${f}; for (let i = 0; i < 3; i++) { s = (s * ${(f % 97) + 3} + i) % 1000003; } return s.toString(36).length + "${"x".repeat(f % 40)}".length; }`);
  }
  parts.push(`export function runAll() { let s = 0; ${Array.from({ length: 20000 }, (_, f) => `s += g${f}(${f});`).join(" ")} return s; }`);
  return parts.join("\n");
}

const page = `<!doctype html><meta charset="utf-8"><title>code cache</title>
<script type="module">
const t0 = performance.now();
const bundle = await import("./bundle.mjs");
const t1 = performance.now();
bundle.runAll();
const t2 = performance.now();
const { instance } = await WebAssembly.instantiateStreaming(fetch("module.wasm"));
const t3 = performance.now();
const functions = Object.values(instance.exports);
let sum = 0;
for (const f of functions) sum += f(${iterations});
const t4 = performance.now();
// Enough calls for every function to reach the optimising tier, whose code
// is what the browser keeps beside the module.
for (let pass = 0; pass < 30; pass++) for (const f of functions) sum += f(${iterations});
const t5 = performance.now();
window.result = { script: t2 - t0, compile: t3 - t2, firstPass: t4 - t3, module: t4 - t2, warm: t5 - t4, sum };
</script>`;

const cadPage = `<!doctype html><meta charset="utf-8"><title>CAD import</title>
<script src="occt-import-js.js"></script>
<script type="module">
const t0 = performance.now();
const occt = await occtimportjs();
const t1 = performance.now();
const step = new Uint8Array(await (await fetch("model.stp")).arrayBuffer());
const model = occt.ReadStepFile(step, null);
const t2 = performance.now();
// A second import runs on whatever tier the first left the code in.
occt.ReadStepFile(step, null);
const t3 = performance.now();
window.result = { module: t1 - t0, firstImport: t2 - t0, secondImport: t3 - t2, meshes: model.meshes.length };
</script>`;

function makeCadSite(cad) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "lumvera-code-cache-"));
  const web = path.join(folder, "web");
  fs.mkdirSync(web);
  for (const name of ["occt-import-js.js", "occt-import-js.wasm"]) fs.copyFileSync(path.join(cad, "dist", name), path.join(web, name));
  fs.copyFileSync(path.join(cad, "test/testfiles/cax-if/as1-oc-214.stp"), path.join(web, "model.stp"));
  fs.writeFileSync(path.join(web, "index.html"), cadPage);
  return { folder, web };
}

function makeSite() {
  if (process.env.CAD) return makeCadSite(process.env.CAD);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "lumvera-code-cache-"));
  const web = path.join(folder, "web");
  fs.mkdirSync(web);
  fs.writeFileSync(path.join(folder, "module.wat"), moduleText());
  const wat = spawnSync("wat2wasm", [path.join(folder, "module.wat"), "-o", path.join(web, "module.wasm")], { stdio: "inherit" });
  if (wat.status !== 0) throw new Error("wat2wasm failed");
  fs.writeFileSync(path.join(web, "bundle.mjs"), bundleText());
  fs.writeFileSync(path.join(web, "index.html"), page);
  return { folder, web };
}

// The web root as the launcher has it, relative to where it runs.
function startServer(port, folder, settings) {
  return spawn(serveProgram, [String(port), "1", "web", ...settings], { cwd: folder, stdio: "inherit" });
}

async function waitForServer(port) {
  for (let i = 0; i < 100; i++) {
    try {
      const reply = await fetch(`http://127.0.0.1:${port}/index.html`, { redirect: "manual" });
      if (reply.status) return;
    } catch {}
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`server on ${port} did not start`);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function main() {
  const { folder, web } = makeSite();
  const cad = Boolean(process.env.CAD);
  if (cad) {
    console.log(`# CAD kernel ${(fs.statSync(path.join(web, "occt-import-js.wasm")).size / 1e6).toFixed(2)} MB, STEP model ${(fs.statSync(path.join(web, "model.stp")).size / 1e3).toFixed(0)} kB`);
  } else {
    const moduleSize = fs.statSync(path.join(web, "module.wasm")).size;
    const bundleSize = fs.statSync(path.join(web, "bundle.mjs")).size;
    console.log(`# module ${(moduleSize / 1e6).toFixed(2)} MB, ${functionCount} functions; bundle ${(bundleSize / 1e6).toFixed(2)} MB`);
  }
  const kinds = [
    { name: "no-store", port: basePort, settings: [] },
    { name: "revalidate", port: basePort + 1, settings: ["revalidate"] },
  ];
  const servers = kinds.map(({ port, settings }) => startServer(port, folder, settings));
  try {
    for (const { port } of kinds) await waitForServer(port);
    const series = [];
    for (let pair = 0; pair < pairs; pair++) {
      for (const kind of kinds) {
        series.push({ ...kind, label: `${kind.name} #${pair + 1}`, profile: path.join(folder, `profile-${kind.name}-${pair}`), runs: [] });
      }
    }
    for (let launch = 1; launch <= launches; launch++) {
      for (const one of series) {
        const context = await chromium.launchPersistentContext(one.profile, {
          executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
          headless: true,
          args: ["--no-sandbox", "--disable-background-networking", "--disable-component-update"],
        });
        const tab = await context.newPage();
        tab.on("pageerror", (error) => console.error(`page error: ${error.message}`));
        tab.on("console", (message) => message.type() === "error" && console.error(`console: ${message.text()}`));
        await tab.goto(`http://127.0.0.1:${one.port}/`);
        const result = await tab.waitForFunction(() => window.result, null, { timeout: 120_000 }).then((handle) => handle.jsonValue());
        // The browser writes its code caches after the code has run hot.
        await new Promise((resolve) => setTimeout(resolve, 4000));
        await context.close();
        one.runs.push(result);
        console.log(cad
          ? `${one.label.padEnd(14)} launch ${launch}: module ${result.module.toFixed(0)} ms, first import done at ${result.firstImport.toFixed(0)} ms, second import ${result.secondImport.toFixed(0)} ms (${result.meshes} meshes)`
          : `${one.label.padEnd(14)} launch ${launch}: module ${result.module.toFixed(0)} ms (compile ${result.compile.toFixed(0)}, first pass ${result.firstPass.toFixed(0)}), script ${result.script.toFixed(0)} ms, warm passes ${result.warm.toFixed(0)} ms`);
      }
    }
    if (cad) {
      console.log("\n| series | first import, launch 1 | first import, launches 2+ (median) | module ready, launch 1 | module ready, launches 2+ (median) |");
      console.log("|---|---|---|---|---|");
      for (const one of series) {
        const imports = one.runs.map(({ firstImport }) => firstImport);
        const modules = one.runs.map(({ module }) => module);
        console.log(`| ${one.label} | ${imports[0].toFixed(0)} ms | ${median(imports.slice(1)).toFixed(0)} ms | ${modules[0].toFixed(0)} ms | ${median(modules.slice(1)).toFixed(0)} ms |`);
      }
      return;
    }
    console.log("\n| series | module, launch 1 | module, launches 2+ (median) | script, launch 1 | script, launches 3+ (median) |");
    console.log("|---|---|---|---|---|");
    for (const one of series) {
      const modules = one.runs.map(({ module }) => module);
      const scripts = one.runs.map(({ script }) => script);
      console.log(`| ${one.label} | ${modules[0].toFixed(0)} ms | ${median(modules.slice(1)).toFixed(0)} ms | ${scripts[0].toFixed(0)} ms | ${median(scripts.slice(2)).toFixed(0)} ms |`);
    }
  } finally {
    for (const server of servers) server.kill("SIGINT");
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
