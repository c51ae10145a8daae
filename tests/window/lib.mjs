// Drives the real window program on an X display as a user would: xdotool for
// the mouse and the keyboard, X for the window's geometry, ImageMagick for
// screenshots, and Qt WebEngine's remote debugging (puppeteer-core) only to
// read the page and to call its bridge.
import {execFile, spawn} from "node:child_process";
import {createHash, createDecipheriv} from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import {promisify} from "node:util";
import {fileURLToPath} from "node:url";

import puppeteer from "puppeteer-core";
import WebSocket from "ws";

const run = promisify(execFile);

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const BIN = process.env.ORVANE_WINDOW_BIN ||
    path.join(REPO, process.env.BUILD_DIR || "build", "bin", "orvane-config-decrypter");
export const SHOTS = process.env.ORVANE_SHOTS_DIR || path.join(os.tmpdir(), "orvane-window-shots");
export const APP_NAME = "Orvane Config Decrypter";
// The tests' stand-ins for a file manager's drag and its D-Bus service.
export const HELPER = process.env.ORVANE_WINDOW_HELPER ||
    path.join(path.dirname(BIN), "orvane_window_helper");

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns a truthy value; fails after `timeoutMs`.
export async function waitFor(what, probe, timeoutMs = 30000, everyMs = 200) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(everyMs);
  }
}

export function tempDir(prefix = "orvane-window-") {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const {port} = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

export async function xdotool(...args) {
  const {stdout} = await run("xdotool", args.map(String));
  return stdout.trim();
}

// Clicks through the wizard's `answers` to the upload form.
export async function walk(app, answers) {
  for (const answer of answers) await app.clickButton(answer);
  const page = await app.page();
  await page.waitForSelector("#upload_wrapper", {visible: true, timeout: 10000});
}

// Types `password` into the form's password field, over what it held.
export async function typePassword(app, password) {
  await app.click("#password");
  await xdotool("key", "--clearmodifiers", "ctrl+a", "BackSpace");
  await xdotool("type", "--delay", "20", password);
}

// Chooses `file` through the page's file input: a click on the input opens
// the program's file chooser, where the path is typed and confirmed (with a
// screenshot named `shot` of the chooser just before). Returns once the
// page holds the file.
export async function chooseFile(app, file, shot) {
  await app.click("#in_file");
  const dialog = await waitFor("the file chooser", async () =>
    (await app.windows()).find((w) => w.id !== app.windowId && w.width > 200), 20000);
  await app.focus(dialog.id);
  await xdotool("key", "--clearmodifiers", "ctrl+a");
  await xdotool("type", "--delay", "20", file);
  await sleep(300);
  if (shot) await screenshot(shot);
  await xdotool("key", "Return");
  // A completion list may take the first Return.
  await waitFor("the file chooser to close", async () => {
    const open = (await app.windows()).some((w) => w.id === dialog.id);
    if (open) await xdotool("key", "Return").catch(() => {});
    return !open;
  }, 15000, 1000);
  const page = await app.page();
  await waitFor("the page to hold the file", () => page.evaluate((name) => {
    const input = document.getElementById("in_file");
    return input.files.length === 1 && input.files[0].name === name;
  }, path.basename(file)));
}

// Closes a window as a window manager's close button does (WM_DELETE_WINDOW).
export async function closeWindow(windowId) {
  await run("python3", [path.join(REPO, "tests/window/close_window.py"), String(windowId)]);
}

export async function screenshot(name) {
  fs.mkdirSync(SHOTS, {recursive: true});
  const file = path.join(SHOTS, name);
  // What the page has just changed reaches the screen a few frames later.
  await sleep(400);
  await run("import", ["-window", "root", file]);
  return file;
}

// The colour of one pixel of an image as [r, g, b].
export async function pixel(file, x, y) {
  const {stdout} = await run("convert", [file, "-format", `%[fx:int(255*p{${x},${y}}.r)],` +
      `%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, "info:"]);
  return stdout.trim().split(",").map(Number);
}

export async function screenSize() {
  const {stdout} = await run("xwininfo", ["-root"]);
  return {
    width: Number(/Width: (\d+)/.exec(stdout)[1]),
    height: Number(/Height: (\d+)/.exec(stdout)[1]),
  };
}

export async function geometry(windowId) {
  const text = await xdotool("getwindowgeometry", windowId);
  const [, x, y] = /Position: (-?\d+),(-?\d+)/.exec(text);
  const [, width, height] = /Geometry: (\d+)x(\d+)/.exec(text);
  return {x: Number(x), y: Number(y), width: Number(width), height: Number(height)};
}

// What the status area reads: each row's line, the page's own first.
export async function statusText(page) {
  return page.evaluate(() => [...document.querySelectorAll("#status_list .status_text")]
      .map((el) => el.innerText.trim()).filter(Boolean).join("\n"));
}

// The page's two status spans, found by their ids.
export async function statusSpans(page) {
  return page.evaluate(() => ({
    success: document.getElementById("success_message").textContent,
    fail: document.getElementById("fail_message").textContent,
  }));
}

// The text on the clipboard (not the primary selection).
export async function clipboard() {
  const {stdout} = await run("xclip", ["-o", "-selection", "clipboard"]);
  return stdout;
}

// Starts a helper program and resolves once it has printed "ready"; its
// output lines are collected in `lines`.
export async function startHelper(args, env = {}) {
  const child = spawn(HELPER, args, {env: {...process.env, ...env}, stdio: ["ignore", "pipe", "pipe"]});
  const helper = {child, lines: [], err: ""};
  let rest = "";
  child.stdout.on("data", (d) => {
    rest += d;
    const parts = rest.split("\n");
    rest = parts.pop();
    helper.lines.push(...parts);
  });
  child.stderr.on("data", (d) => (helper.err += d));
  helper.exited = new Promise((resolve) => child.on("exit", resolve));
  await waitFor(`the helper (${args[0]})`, () => {
    if (child.exitCode !== null) throw new Error(`the helper ended: ${helper.err}`);
    return helper.lines.includes("ready");
  }, 30000, 100);
  helper.stop = async () => {
    if (child.exitCode === null) child.kill("SIGTERM");
    await helper.exited;
  };
  return helper;
}

// Drags `files` from a stand-in file manager's window (top left of the
// screen) with the real pointer and drops them on the page element
// `selector`. Resolves to what the drag source saw: "dropped" or "refused".
// With `landed` (a probe of the page), a drop that the X server lost on the
// way (a drag driven by XTest sometimes ends without the target hearing of
// it) is made again, twice at most.
export async function dragFiles(app, files, selector, landed = null) {
  for (let attempt = 1; ; attempt++) {
    const outcome = await dragOnce(app, files, selector);
    if (!landed || outcome !== "dropped") return outcome;
    const arrived = await waitFor("the drop", landed, 3000, 100).then(() => true, () => false);
    if (arrived || attempt === 3) return outcome;
  }
}

async function dragOnce(app, files, selector) {
  const source = await startHelper(["drag", ...files]);
  try {
    // "ready" comes when the window is shown, not yet when it is on the screen.
    await run("xdotool", ["search", "--sync", "--onlyvisible", "--pid", String(source.child.pid)]);
    await sleep(200);
    const page = await app.page();
    const target = await page.$eval(selector, elementCentre);
    const win = await app.geometry();
    const to = {x: Math.round(win.x + target.x), y: Math.round(win.y + win.height - target.innerHeight + target.y)};
    const from = {x: 60, y: 40};
    await xdotool("mousemove", "--sync", from.x, from.y);
    await xdotool("mousedown", "1");
    // In steps, as a hand moves, and a rest over the target before the drop.
    for (let i = 1; i <= 8; i++) {
      await xdotool("mousemove", Math.round(from.x + (to.x - from.x) * i / 8),
                    Math.round(from.y + (to.y - from.y) * i / 8));
      await sleep(60);
    }
    await xdotool("mousemove", to.x + 2, to.y + 1);
    await sleep(300);
    await xdotool("mouseup", "1");
    return await waitFor("the end of the drag", () =>
      source.lines.find((l) => l === "dropped" || l === "refused"), 15000, 100);
  } finally {
    await source.stop();
  }
}

// Runs in the page: the centre of an element in the page's coordinates.
function elementCentre(el) {
  el.scrollIntoView({block: "center"});
  const r = el.getBoundingClientRect();
  return {x: r.x + r.width / 2, y: r.y + r.height / 2, innerHeight: window.innerHeight};
}

// One running window program, with its log (standard output) collected.
export class App {
  static async start({args = [], dataHome = tempDir(), env = {}, debugPort = true} = {}) {
    const app = new App();
    app.dataHome = dataHome;
    app.dataDir = path.join(dataHome, APP_NAME);
    app.port = debugPort ? await freePort() : 0;
    const childEnv = {...process.env, XDG_DATA_HOME: dataHome, ...env};
    delete childEnv.APPDATA;
    // An entry given as undefined is left out.
    for (const [name, value] of Object.entries(childEnv)) {
      if (value === undefined) delete childEnv[name];
    }
    // Chromium refuses to run its sandbox as root.
    if (process.getuid && process.getuid() === 0) {
      childEnv.QTWEBENGINE_CHROMIUM_FLAGS =
          `${childEnv.QTWEBENGINE_CHROMIUM_FLAGS || ""} --no-sandbox`.trim();
    }
    if (debugPort) childEnv.QTWEBENGINE_REMOTE_DEBUGGING = `127.0.0.1:${app.port}`;
    app.out = "";
    app.err = "";
    app.proc = spawn(BIN, args, {env: childEnv, stdio: ["ignore", "pipe", "pipe"]});
    app.proc.stdout.on("data", (d) => (app.out += d));
    app.proc.stderr.on("data", (d) => (app.err += d));
    app.exited = new Promise((resolve) =>
      app.proc.on("exit", (code, signal) => resolve({code, signal})));
    app.exitStatus = null;
    app.exited.then((status) => (app.exitStatus = status));
    return app;
  }

  // Log entries written to standard output (one JSON object per line).
  logEntries() {
    return this.out.split("\n").filter((l) => l.startsWith("{")).map((l) => JSON.parse(l));
  }

  hasLogged(text) {
    return this.logEntries().some((e) => e.msg.includes(text));
  }

  assertRunning() {
    if (this.exitStatus) {
      throw new Error(`the program ended: ${JSON.stringify(this.exitStatus)}\n${this.out}\n${this.err}`);
    }
  }

  // The visible windows of the process, largest first.
  async windows() {
    let ids = [];
    try {
      ids = (await xdotool("search", "--onlyvisible", "--pid", this.proc.pid)).split(/\s+/);
    } catch {
      return [];  // xdotool fails when it finds nothing
    }
    const found = [];
    for (const id of ids.filter(Boolean)) {
      try {
        found.push({id, ...(await geometry(id))});
      } catch {
        // gone meanwhile
      }
    }
    return found.sort((a, b) => b.width * b.height - a.width * a.height);
  }

  async mainWindow() {
    if (!this.windowId) {
      const [main] = await waitFor("the main window", async () => {
        this.assertRunning();
        const all = (await this.windows()).filter((w) => w.width >= 100 && w.height >= 100);
        return all.length ? all : null;
      }, 60000);
      this.windowId = main.id;
    }
    return this.windowId;
  }

  async geometry() {
    return geometry(await this.mainWindow());
  }

  async waitForGeometry(width, height) {
    return waitFor(`a window of ${width} by ${height}`, async () => {
      const g = await this.geometry();
      return g.width === width && g.height === height ? g : null;
    }, 15000);
  }

  // The page, once its bridge is ready.
  async page() {
    if (this.pageHandle) return this.pageHandle;
    this.browser = await waitFor("the remote debugging port", async () => {
      this.assertRunning();
      return puppeteer.connect({browserURL: `http://127.0.0.1:${this.port}`, defaultViewport: null});
    }, 60000, 500);
    this.pageHandle = await waitFor("the page", async () => {
      const pages = await this.browser.pages();
      return pages.find((p) => p.url().startsWith("orvane://app/"));
    });
    await this.pageHandle.waitForFunction(() => window.bridge && window.bridge.ready === true,
                                          {timeout: 30000});
    return this.pageHandle;
  }

  // A plain DevTools connection to the page alone. Unlike puppeteer, it does
  // not attach to (and so hold up) new targets such as a window the page asks
  // for. Use one or the other for a program.
  async pageSession() {
    const target = await waitFor("the page target", async () => {
      this.assertRunning();
      return (await this.targets()).find((t) => t.url.startsWith("orvane://app/"));
    }, 60000, 500);
    const session = await CdpSession.open(target.webSocketDebuggerUrl);
    await waitFor("the bridge", () => session.evaluate("!!(window.bridge && window.bridge.ready)"));
    return session;
  }

  async targets() {
    return (await fetch(`http://127.0.0.1:${this.port}/json/list`)).json();
  }

  // Sends one message through the page's bridge; resolves to the arguments
  // that its callback received.
  async send(message) {
    const page = await this.page();
    return page.evaluate((m) => new Promise((resolve) =>
      window.bridge.sendMessage(m, (...args) => resolve(args))), message);
  }

  async focus(windowId) {
    await xdotool("windowfocus", "--sync", windowId || (await this.mainWindow()));
  }

  async key(...keys) {
    await this.focus();
    await xdotool("key", "--clearmodifiers", ...keys);
  }

  // A real mouse click in the middle of the page element `selector`.
  async click(selector) {
    const page = await this.page();
    await page.waitForSelector(selector, {visible: true, timeout: 10000});
    await this.clickAt(await page.$eval(selector, elementCentre));
  }

  // A real click on the visible page button whose text is `text`.
  async clickButton(text) {
    const page = await this.page();
    const button = await page.waitForFunction((t) => [...document.querySelectorAll("button")]
        .find((b) => b.textContent.trim() === t && b.offsetParent !== null), {timeout: 10000}, text);
    await this.clickAt(await button.evaluate(elementCentre));
  }

  async clickAt(target) {
    const win = await this.geometry();
    const pageTop = win.y + win.height - target.innerHeight;  // the menu bar is above the page
    await this.focus();
    await xdotool("mousemove", "--sync", Math.round(win.x + target.x), Math.round(pageTop + target.y));
    await xdotool("click", "1");
  }

  // Sends `signal` (none: just waits) and waits for the end.
  async stop(signal = "SIGTERM", timeoutMs = 30000) {
    if (this.browser) {
      this.browser.disconnect();
      this.browser = null;
    }
    if (!this.exitStatus && signal) this.proc.kill(signal);
    const timer = sleep(timeoutMs).then(() => null);
    const status = await Promise.race([this.exited, timer]);
    if (!status) {
      this.proc.kill("SIGKILL");
      throw new Error(`the program did not end within ${timeoutMs} ms (${signal || "no signal"})`);
    }
    return status;
  }

  // For after(): ends the program whatever state it is in.
  async kill() {
    if (this.browser) this.browser.disconnect();
    if (!this.exitStatus) {
      this.proc.kill("SIGKILL");
      await this.exited;
    }
  }
}

export class CdpSession {
  static async open(url) {
    const session = new CdpSession();
    session.ws = new WebSocket(url);
    session.lastId = 0;
    session.waiting = new Map();
    session.ws.on("message", (data) => {
      const message = JSON.parse(data);
      const done = session.waiting.get(message.id);
      if (!done) return;
      session.waiting.delete(message.id);
      done(message);
    });
    await new Promise((resolve, reject) => {
      session.ws.once("open", resolve);
      session.ws.once("error", reject);
    });
    return session;
  }

  async call(method, params = {}) {
    const id = ++this.lastId;
    const reply = await new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.ws.send(JSON.stringify({id, method, params}));
    });
    if (reply.error) throw new Error(`${method}: ${reply.error.message}`);
    return reply.result;
  }

  // The value of a page expression; promises are awaited.
  async evaluate(expression) {
    const {result, exceptionDetails} = await this.call("Runtime.evaluate",
        {expression, returnByValue: true, awaitPromise: true});
    if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.text}`);
    return result.value;
  }

  close() {
    this.ws.close();
  }
}

// A salted AES-256-CBC stream as openssl writes it: "Salted__", the salt,
// then the ciphertext, with key and IV from the password by the
// EVP_BytesToKey rule over SHA-256.
export function evpKeyIv(password, salt) {
  let material = Buffer.alloc(0);
  let block = Buffer.alloc(0);
  while (material.length < 48) {
    block = createHash("sha256").update(Buffer.concat([block, Buffer.from(password), salt])).digest();
    material = Buffer.concat([material, block]);
  }
  return {key: material.subarray(0, 32), iv: material.subarray(32, 48)};
}

// True when `password` decrypts the salted stream with valid PKCS#7 padding.
export function paddingIsValid(salted, password) {
  const salt = salted.subarray(8, 16);
  const {key, iv} = evpKeyIv(password, salt);
  const decipher = createDecipheriv("aes-256-cbc", key, iv);
  try {
    decipher.update(salted.subarray(16));
    decipher.final();
    return true;
  } catch {
    return false;
  }
}

export async function opensslEncrypt(args, input) {
  return new Promise((resolve, reject) => {
    const child = spawn("openssl", ["enc", ...args], {stdio: ["pipe", "pipe", "pipe"]});
    const out = [];
    let err = "";
    child.stdout.on("data", (d) => out.push(d));
    child.stderr.on("data", (d) => (err += d));
    child.on("exit", (code) => code === 0 ? resolve(Buffer.concat(out)) :
      reject(new Error(`openssl enc ${args.join(" ")} failed: ${err}`)));
    child.stdin.end(input);
  });
}

// Deterministic bytes that look like a small configuration text.
export function plaintext(size, seed = 1) {
  const lines = [];
  let n = seed;
  while (lines.join("\n").length < size) {
    n = (n * 1103515245 + 12345) % 2147483648;
    lines.push(`option_${lines.length} = ${n.toString(16)}`);
  }
  return Buffer.from(lines.join("\n").slice(0, size));
}
