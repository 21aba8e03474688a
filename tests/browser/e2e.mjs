// End to end: the launcher serves a copy of the demo web root, opens "the
// browser" through xdg-open (a stand-in of ours that records the address),
// and the system's chromium is driven to that address.
//
//   node e2e.mjs PROGRAM [WEB_SOURCE] [OUTPUT_DIR]
//
// PROGRAM may also come from LUMVERA_PROGRAM. Exits 0 when every check
// passes, 1 when one fails, and 77 when chromium cannot start at all. The
// vendor's settings the program was built with, read from the second line
// of its --version, decide what the checks expect: cross-origin isolation
// (and the demo's WebAssembly threads) or not, revalidation or no-store.
//
// LUMVERA_TEST_LAUNCH_PREFIX (e.g. "wine") runs PROGRAM through a launcher
// command. A PROGRAM ending in ".exe" is the Windows program: it opens the
// browser through rundll32, for which the caller puts the Wine tests' stand-in
// recorder first in the Windows path (WINEPATH); the address is then read from
// the recorder's log instead of from xdg-open.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const program = process.argv[2] ?? process.env.LUMVERA_PROGRAM;
const webSource = path.resolve(process.argv[3] ?? path.join(here, "../../web"));
const outputDir = path.resolve(process.argv[4] ?? process.cwd());

const launchPrefix = (process.env.LUMVERA_TEST_LAUNCH_PREFIX ?? "").split(/\s+/).filter(Boolean);
const isWindowsProgram = /\.exe$/i.test(program ?? "");

// The port the program was built with (LUMVERA_PORT at build time).
const port = Number(process.env.LUMVERA_PORT ?? 18767);
const siteAddress = `http://127.0.0.1:${port}/`;
const skipStatus = 77;
const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";

const javascript = "text/javascript; charset=utf-8";
const contentTypes = {
  html: "text/html; charset=utf-8", css: "text/css; charset=utf-8", js: javascript, mjs: javascript,
  json: "application/json; charset=utf-8", wasm: "application/wasm", png: "image/png",
  jpg: "image/jpeg", svg: "image/svg+xml", webp: "image/webp", mp4: "video/mp4", woff2: "font/woff2",
};

// What the start page must fetch; anything it fetches beyond these is an error too.
const startPageFiles = [
  "/", "/css/style.css", "/js/main.mjs", "/js/plan.js", "/js/units.mjs", "/js/matrix.js",
  "/js/room.mjs", "/js/measure.mjs", "/js/panels.mjs", "/js/status.mjs", "/js/threads.mjs", "/wasm/room.wasm",
  "/data/projects.json", "/img/logo.svg", "/img/oak.webp", "/img/tile.png", "/img/concrete.jpg",
  "/fonts/DejaVuSans.woff2", "/media/tour.mp4",
];
// Fetched only by a cross-origin isolated page, which runs the threads.
const isolatedPageFiles = ["/js/threads_worker.mjs", "/wasm/threads.wasm"];
const isolationHeaders = {
  "cross-origin-opener-policy": "same-origin",
  "cross-origin-embedder-policy": "require-corp",
  "cross-origin-resource-policy": "same-origin",
};
const subPageFiles = ["/sub", "/sub/"];

const failures = [];
async function check(name, body) {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (error) {
    failures.push(name);
    const text = error instanceof CheckFailed ? error.message : String(error.stack || error);
    console.log(`not ok - ${name}\n  ${text.split("\n").join("\n  ")}`);
  }
}

class CheckFailed extends Error {}

function expect(condition, message) {
  if (!condition) throw new CheckFailed(message);
}

async function loadPlaywright() {
  try {
    return await import("playwright-core");
  } catch {
    console.log("# installing playwright-core (npm ci)");
    const npm = spawnSync("npm", ["ci", "--no-audit", "--no-fund"], { cwd: here, stdio: "inherit", timeout: 120_000 });
    if (npm.status !== 0) throw new Error(`npm ci failed with status ${npm.status}`);
    return await import("playwright-core");
  }
}

const chromiumOptions = {
  executablePath: chromiumPath,
  headless: true,
  timeout: 30_000,
  args: ["--no-sandbox", "--disable-background-networking", "--disable-component-update",
    "--enable-unsafe-swiftshader"],
};

async function launchChromium(chromium) {
  try {
    return await chromium.launch(chromiumOptions);
  } catch (error) {
    console.log(`SKIP: chromium cannot start (${chromiumPath}): ${String(error.message).split("\n")[0]}`);
    process.exit(skipStatus);
  }
}

function portIsTaken() {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.setTimeout(1000);
    socket.on("connect", () => { socket.destroy(); resolve(true); });
    socket.on("error", () => resolve(false));
    socket.on("timeout", () => { socket.destroy(); resolve(false); });
  });
}

// The copy gets old file times: were "Cache-Control: no-store" missing, the
// browser's heuristic freshness (a share of the file's age) would then keep
// stale copies long enough for the reload check to see them.
function prepareFolder() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "lumvera-e2e-"));
  const web = path.join(folder, "web");
  fs.cpSync(webSource, web, { recursive: true });
  const old = new Date("2021-01-01T00:00:00Z");
  for (const entry of fs.readdirSync(web, { recursive: true })) fs.utimesSync(path.join(web, entry), old, old);

  const bin = path.join(folder, "bin");
  const opened = path.join(folder, "opened-url");
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  return { folder, web, bin, opened };
}

// The Z: drive form Wine gives a host path.
function windowsPath(hostPath) {
  return `Z:${path.resolve(hostPath).replaceAll("/", "\\")}`;
}

// The address the browser was opened on, once a start has been noted in full:
// xdg-open's argument, or the last word of the recorder's
// "rundll32 url.dll,FileProtocolHandler URL" line, followed by a
// "streams:" line.
function openedAddress(log) {
  if (!isWindowsProgram) return log.endsWith("\n") ? log.split("\n")[0] : null;
  const [line, streams] = log.split("\n");
  if (streams === undefined || !log.endsWith("\n")) return null;
  const start = /^"?[^"]*rundll32(\.exe)?"? url\.dll,FileProtocolHandler (\S+)$/i.exec(line);
  return start ? start[2] : `not a browser start: ${line}`;
}

async function waitFor(what, probe, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

function adler32(text) {
  let a = 1, b = 0;
  for (const byte of Buffer.from(text, "utf8")) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return ((b << 16 | a) >>> 0).toString(16).padStart(8, "0");
}

// Counts colours (to 4 bits a channel) in an image or canvas inside the page,
// and the share of the most common one: a blank render is one colour.
const colourSpread = (source) => {
  const canvas = document.createElement("canvas");
  canvas.width = source.naturalWidth || source.width;
  canvas.height = source.naturalHeight || source.height;
  const context = canvas.getContext("2d");
  context.drawImage(source, 0, 0);
  const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
  const counts = new Map();
  for (let i = 0; i < data.length; i += 4) {
    const key = (data[i] >> 4) << 8 | (data[i + 1] >> 4) << 4 | data[i + 2] >> 4;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return { colours: counts.size, dominant: Math.max(...counts.values()) / (data.length / 4) };
};

// Ready means the page's own checks are done and its font has arrived: a
// page left or closed while the font is still loading reports that request
// as aborted, which is the browser's doing, not the server's.
async function startPageReady(page) {
  await page.waitForFunction(() => document.body.dataset.ready === "true", null, { timeout: 20_000 });
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
}

// The settings line of `PROGRAM --version`: "port 18767, cross-origin
// isolated, revalidating" names each setting that is on.
function buildSettings() {
  const command = [...launchPrefix, path.resolve(program), "--version"];
  const run = spawnSync(command[0], command.slice(1), { encoding: "utf8", timeout: 60_000 });
  const line = (run.stdout ?? "").split(/\r?\n/)[1] ?? "";
  expect(run.status === 0 && line.startsWith(`port ${port}`), `--version: ${JSON.stringify(run.stdout)}`);
  const settings = line.split(", ");
  return { line, isolated: settings.includes("cross-origin isolated"), revalidating: settings.includes("revalidating") };
}

let settings;

async function main() {
  expect(program && fs.statSync(program, { throwIfNoEntry: false })?.isFile(),
    `launcher program not found: "${program ?? ""}" (argument 1 or LUMVERA_PROGRAM)`);
  expect(fs.existsSync(path.join(webSource, "index.html")), `no index.html in web source ${webSource}`);
  settings = buildSettings();
  console.log(`# the program's settings: ${settings.line}`);
  const { chromium } = await loadPlaywright();
  const browser = await launchChromium(chromium);
  if (await portIsTaken()) {
    await browser.close();
    throw new Error(`127.0.0.1:${port} is already in use; stop the program holding it first`);
  }

  const { folder, web, bin, opened } = prepareFolder();
  const output = [];
  // Absolute, since the launcher starts in the temporary folder.
  const command = [...launchPrefix, path.resolve(program)];
  const launcher = spawn(command[0], command.slice(1), {
    cwd: folder,
    env: {
      ...process.env,
      PATH: `${bin}${path.delimiter}${process.env.PATH}`,
      ...(isWindowsProgram && { LUMVERA_RECORD_FILE: windowsPath(opened) }),
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  launcher.stdout.on("data", (chunk) => output.push(chunk));
  launcher.stderr.on("data", (chunk) => output.push(chunk));
  const exited = new Promise((resolve) => launcher.on("exit", (code, signal) => resolve({ code, signal })));
  let exit = null;
  exited.then((value) => { exit = value; });

  try {
    await runChecks(browser, web, opened, () => exit);
    await checkLaunches(chromium, web, folder);
    await check("SIGINT stops the launcher with status 0", async () => {
      expect(exit === null, `launcher ended early: ${JSON.stringify(exit)}`);
      launcher.kill("SIGINT");
      const result = await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 10_000))]);
      expect(result, "launcher still running 10 s after SIGINT");
      expect(result.code === 0, `exit ${JSON.stringify(result)}`);
    });
  } finally {
    if (exit === null) launcher.kill("SIGKILL");
    await browser.close();
    fs.rmSync(folder, { recursive: true, force: true });
    if (failures.length) console.log(`# launcher output:\n${Buffer.concat(output).toString()}`);
  }
}

async function runChecks(browser, web, opened, launcherExit) {
  let url = "";
  await check("the launcher opens the browser on the site address", async () => {
    // Wine's first start in a prefix takes some seconds.
    const opener = isWindowsProgram ? "rundll32" : "xdg-open";
    const text = await waitFor(`${opener} to be called`,
      () => launcherExit() ?? (fs.existsSync(opened) ? openedAddress(fs.readFileSync(opened, "utf8")) : null),
      isWindowsProgram ? 30_000 : 10_000);
    expect(typeof text === "string", `launcher ended first: ${JSON.stringify(text)}`);
    expect(text === siteAddress, `opened "${text}"`);
    url = text;
  });
  if (!url) return;

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const problems = [];
  const responses = [];
  context.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()} (${message.location().url})`);
  });
  context.on("weberror", (error) => problems.push(`page error: ${error.error().message}`));
  context.on("requestfailed", (request) => problems.push(`request failed: ${request.url()} ${request.failure()?.errorText}`));
  context.on("response", (response) => responses.push(response));
  const page = await context.newPage();

  await check("the start page loads and every start-up check passes", async () => {
    await page.goto(url);
    await startPageReady(page);
    const lines = await page.$$eval("#status-list dd", (values) =>
      values.map(({ dataset, textContent }) => ({ check: dataset.check, ok: dataset.ok, text: textContent })));
    const failed = lines.filter(({ ok }) => ok !== "true");
    expect(lines.length > 0 && failed.length === 0, `status: ${JSON.stringify(failed)}`);
  });

  await check(`the page is cross-origin isolated exactly when the build says so (${settings.isolated})`, async () => {
    expect(await page.evaluate(() => crossOriginIsolated) === settings.isolated, "crossOriginIsolated differs");
    const row = await page.$eval('#status-list dd[data-check="isolation"]', ({ dataset, textContent }) =>
      ({ ...dataset, text: textContent }));
    expect(row.isolated === String(settings.isolated), `status row ${JSON.stringify(row)}`);
    if (settings.isolated) {
      expect(row.total === "200000" && row.expected === "200000", `threads counted ${JSON.stringify(row)}`);
    }
  });

  await check("the WebAssembly module computes the plan's measures", async () => {
    const result = await page.$eval('#status-list dd[data-check="wasm"]', ({ dataset }) => ({ ...dataset }));
    expect(result.area === "60" && result.wallLength === "34", `area ${result.area}, walls ${result.wallLength}`);
    expect(result.checksum === adler32("Lumvera 3D"), `adler32 ${result.checksum}, want ${adler32("Lumvera 3D")}`);
    const caption = await page.textContent("#room-caption");
    expect(caption.includes("60.00 m²") && caption.includes("34.00 m"), `caption "${caption}"`);
  });

  await check("the page's own font is loaded and in use", async () => {
    const font = await page.evaluate(async () => {
      await document.fonts.ready;
      const faces = [...document.fonts].filter(({ family }) => family.replace(/"/g, "") === "Lumvera Sans");
      return {
        check: document.fonts.check('16px "Lumvera Sans"'),
        statuses: faces.map(({ status }) => status),
        bodyFamily: getComputedStyle(document.body).fontFamily,
      };
    });
    expect(font.check && font.statuses.length === 1 && font.statuses[0] === "loaded", JSON.stringify(font));
    expect(font.bodyFamily.startsWith('"Lumvera Sans"'), `body font-family ${font.bodyFamily}`);
  });

  await check("the video seeks near its end and plays into the last second", async () => {
    // The clip turns orange for its last second; a frame from there proves
    // the seek and the decoding, not only that bytes arrived.
    const frame = await page.evaluate(async () => {
      const video = document.getElementById("tour");
      video.currentTime = 2.2;
      await new Promise((resolve) => video.addEventListener("seeked", resolve, { once: true }));
      await video.play();
      const start = performance.now();
      while (video.currentTime < 2.6 && !video.ended && performance.now() - start < 10_000) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      video.pause();
      const canvas = document.createElement("canvas");
      canvas.width = video.videoWidth;
      canvas.height = video.videoHeight;
      const context = canvas.getContext("2d");
      context.drawImage(video, 0, 0);
      return { time: video.currentTime, pixel: [...context.getImageData(96, 30, 1, 1).data] };
    });
    expect(frame.time >= 2.6, `currentTime stayed at ${frame.time}`);
    const [red, green, blue] = frame.pixel;
    expect(red > 180 && green > 80 && green < 160 && blue < 90, `frame colour ${frame.pixel} is not the final orange`);
  });

  let screenshot;
  await check("the start page is not blank (screenshot saved)", async () => {
    screenshot = path.join(outputDir, settings.isolated ? "lumvera-start-page-isolated.png" : "lumvera-start-page.png");
    fs.mkdirSync(outputDir, { recursive: true });
    await page.screenshot({ path: screenshot });
    console.log(`# screenshot: ${screenshot}`);
    if (settings.isolated) {
      const panel = path.join(outputDir, "lumvera-status-isolated.png");
      await page.locator("#status").screenshot({ path: panel });
      console.log(`# status panel: ${panel}`);
    }
    const room = await page.$eval("#room", colourSpread);
    expect(room.colours >= 12 && room.dominant < 0.9, `room canvas looks blank: ${JSON.stringify(room)}`);
  });

  await check("the canvas fallback draws the room too", async () => {
    const fallback = await context.newPage();
    await fallback.goto(`${url}?renderer=canvas`);
    await startPageReady(fallback);
    expect(await fallback.$eval("#room", ({ dataset }) => dataset.renderer) === "canvas", "fallback not used");
    const room = await fallback.$eval("#room", colourSpread);
    expect(room.colours >= 6 && room.dominant < 0.9, `fallback canvas looks blank: ${JSON.stringify(room)}`);
    await fallback.close();
  });

  await check("the screenshot itself is not blank", async () => {
    expect(screenshot && fs.existsSync(screenshot), "no screenshot");
    const viewer = await browser.newPage();
    await viewer.setContent(`<img src="data:image/png;base64,${fs.readFileSync(screenshot).toString("base64")}">`);
    const spread = await viewer.$eval("img", colourSpread);
    await viewer.close();
    expect(spread.colours >= 30 && spread.dominant < 0.9, `screenshot looks blank: ${JSON.stringify(spread)}`);
  });

  await check("the sub-folder page loads at /sub and /sub/ without a redirect", async () => {
    for (const address of [`${url}sub`, `${url}sub/`]) {
      const response = await page.goto(address);
      expect(response.status() === 200 && !response.request().redirectedFrom(), `${address}: ${response.status()}`);
      expect(await page.title() === "Lumvera 3D · Help", `${address}: title "${await page.title()}"`);
      const background = await page.$eval("body", (body) => getComputedStyle(body).backgroundColor);
      expect(background === "rgb(15, 23, 32)", `${address}: style sheet not applied (${background})`);
      await page.$eval(".bar-logo", (image) => image.decode());
    }
  });

  await check("a reload shows a file changed on disk", async () => {
    await page.goto(url);
    await startPageReady(page);
    const file = path.join(web, "data/projects.json");
    const data = JSON.parse(fs.readFileSync(file, "utf8"));
    data.projects.push({ name: "Changed on disk", rooms: 1, area: 9.5, updated: "2024-04-01" });
    fs.writeFileSync(file, JSON.stringify(data));
    await page.reload();
    await startPageReady(page);
    const names = await page.$$eval("#project-list li > span", (items) => items.map(({ textContent }) => textContent));
    expect(names.includes("Changed on disk"), `projects after reload: ${names.join(", ")}`);
  });

  const cacheControl = settings.revalidating ? "no-cache" : "no-store";
  await check(`every file arrives with its status, Content-Type and ${cacheControl}`, async () => {
    const seen = new Set();
    const wrong = new Set();
    for (const response of responses) {
      const { pathname } = new URL(response.url());
      const headers = response.headers();
      const extension = path.extname(pathname).slice(1) || "html";
      const status = extension === "mp4" ? 206 : 200;
      seen.add(pathname);
      // A kept copy asked about again comes back as 304.
      const revalidated = settings.revalidating && response.status() === 304;
      if (response.status() !== status && !revalidated) wrong.add(`${pathname}: status ${response.status()}, want ${status}`);
      if (!revalidated && headers["content-type"] !== contentTypes[extension]) wrong.add(`${pathname}: Content-Type "${headers["content-type"]}"`);
      if (headers["cache-control"] !== cacheControl) wrong.add(`${pathname}: Cache-Control "${headers["cache-control"]}"`);
      if (settings.revalidating !== /^"[0-9a-f.-]+"$/.test(headers.etag ?? "")) wrong.add(`${pathname}: ETag "${headers.etag}"`);
      for (const [name, value] of Object.entries(isolationHeaders)) {
        if (headers[name] !== (settings.isolated ? value : undefined)) wrong.add(`${pathname}: ${name} "${headers[name]}"`);
      }
      if (headers["x-content-type-options"] !== "nosniff") wrong.add(`${pathname}: no nosniff`);
      if (extension === "mp4" && !/^bytes \d+-\d+\/\d+$/.test(headers["content-range"] ?? "")) {
        wrong.add(`${pathname}: Content-Range "${headers["content-range"]}"`);
      }
    }
    const expected = [...startPageFiles, ...(settings.isolated ? isolatedPageFiles : [])];
    const missing = expected.filter((file) => !seen.has(file));
    const extra = [...seen].filter((file) => !expected.includes(file) && !subPageFiles.includes(file));
    expect(!missing.length && !extra.length && !wrong.size,
      [...missing.map((file) => `never fetched: ${file}`), ...extra.map((file) => `unexpected: ${file}`), ...wrong].join("\n"));
  });

  await check("no console error and no failed request", async () => {
    expect(problems.length === 0, problems.join("\n"));
  });
  await context.close();
}

// What each file of one visit cost on the wire, from the page's own
// resource timing: a revalidated copy costs its reply head alone.
async function visit(context, url) {
  // What came over the wire for each file: the body's bytes and the head's.
  const wire = new Map();
  const sizes = [];
  context.on("response", (response) => sizes.push(response.request().sizes().then((size) =>
    wire.set(new URL(response.url()).pathname, { body: size.responseBodySize, head: size.responseHeadersSize }))));
  const page = await context.newPage();
  await page.goto(url);
  await startPageReady(page);
  const entries = await page.evaluate(() =>
    [...performance.getEntriesByType("navigation"), ...performance.getEntriesByType("resource")].map(
      ({ name, transferSize, encodedBodySize }) => ({ path: new URL(name).pathname, transferSize, encodedBodySize })));
  const projects = await page.$$eval("#project-list li > span", (items) => items.map(({ textContent }) => textContent));
  await Promise.all(sizes);
  await page.close();
  return { entries: new Map(entries.map((entry) => [entry.path, entry])), projects, wire };
}

// Two launches of the browser on one profile, closed in between, as a user
// starts the app twice: the second asks about each kept file and gets 304
// when revalidating; without revalidation everything comes again whole. A
// file changed between the launches comes whole and is used.
async function checkLaunches(chromium, web, folder) {
  const profile = path.join(folder, "profile");
  const launch = async () => {
    const context = await chromium.launchPersistentContext(profile, { ...chromiumOptions, viewport: { width: 1280, height: 800 } });
    try {
      return await visit(context, siteAddress);
    } finally {
      await context.close();
    }
  };
  // Kept files that the test reads back: the page, a module, the wasm module, the data.
  const kept = ["/", "/js/main.mjs", "/js/room.mjs", "/wasm/room.wasm", "/css/style.css"];
  await check(`a second browser launch ${settings.revalidating ? "revalidates (304, reply heads only)" : "fetches every file whole"}`, async () => {
    const first = await launch();
    const file = path.join(web, "data/projects.json");
    const data = JSON.parse(fs.readFileSync(file, "utf8"));
    data.projects.push({ name: "Changed between launches", rooms: 2, area: 21, updated: "2024-05-01" });
    fs.writeFileSync(file, JSON.stringify(data));
    const second = await launch();
    const wrong = [];
    for (const name of kept) {
      const before = first.entries.get(name), after = second.entries.get(name);
      if (!before || !after) { wrong.push(`${name}: not in resource timing`); continue; }
      if (before.transferSize <= before.encodedBodySize) wrong.push(`${name}: first launch sent ${before.transferSize} bytes`);
      const whole = after.transferSize > after.encodedBodySize;
      if (settings.revalidating ? whole || after.transferSize === 0 || after.transferSize > 1000 : !whole) {
        wrong.push(`${name}: second launch transferred ${after.transferSize} bytes of ${after.encodedBodySize}`);
      }
      // A 304 has no body and a head of a few hundred bytes.
      const sent = second.wire.get(name);
      const asExpected = settings.revalidating ? sent?.body === 0 && sent.head > 0 && sent.head < 1000
        : sent?.body === after.encodedBodySize;
      if (!asExpected) wrong.push(`${name}: second launch's wire ${JSON.stringify(sent)}`);
    }
    const changed = second.entries.get("/data/projects.json");
    if (!changed || changed.transferSize <= changed.encodedBodySize) wrong.push(`changed file: ${JSON.stringify(changed)}`);
    if (!second.projects.includes("Changed between launches")) wrong.push(`projects: ${second.projects.join(", ")}`);
    const figures = kept.map((name) =>
      `${name} ${JSON.stringify(first.wire.get(name))}→${JSON.stringify(second.wire.get(name))}`);
    console.log(`# bytes on the wire, first→second launch: ${figures.join(", ")}`);
    expect(!wrong.length, wrong.join("\n"));
  });
}

main().then(() => {
  console.log(failures.length ? `# ${failures.length} check(s) failed` : "# all checks passed");
  process.exit(failures.length ? 1 : 0);
}, (error) => {
  console.log(`not ok - ${error instanceof CheckFailed ? error.message : error.stack || error}`);
  process.exit(1);
});
