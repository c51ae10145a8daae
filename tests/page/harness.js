// Drives the page in Debian's Chromium through puppeteer-core, with a stub of
// the window shell's bridge injected before the page's scripts. The stub
// records every request and lets a test answer each one when it chooses.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const puppeteer = require("puppeteer-core");
const {startServer} = require("./server");

const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";

// Input files that a test can choose, and the full paths that the stub bridge
// reports for them.
const FILES = {
  "backup.enc": "C:\\cases\\backup.enc",
  "other.enc": "C:\\cases\\other.enc",
  "third.enc": "C:\\cases\\third.enc",
};

// Runs in the page before any of its scripts: the shell's side of the contract.
function installStubBridge(options) {
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__violations.push(`${e.effectiveDirective} ${e.blockedURI}`);
  });
  if (options.module) window.module = {exports: {}, id: "stub-module"};
  if (!options.bridge) return;
  const sent = [];
  const callbacks = [];
  const stub = {sent, callbacks, asked: [], answers: [], cancelled: [], shown: [], copied: [],
    actionResult: true};
  window.__stub = stub;
  window.bridge = {
    ready: options.ready,
    sendMessage(message, callback) {
      sent.push(JSON.parse(JSON.stringify(message)));
      callbacks.push(callback);
    },
    filePath(file) {
      return options.paths[file.name] || "";
    },
    // A dropped file has a path only when the test says so.
    dropPaths(files) {
      return Array.from(files, (file) => options.paths[file.name] || "");
    },
    recognise(path, password, callback) {
      stub.asked.push({path, password});
      stub.answers.push(callback);
    },
    cancel(path) {
      stub.cancelled.push(path);
    },
    showInFolder(path, callback) {
      stub.shown.push(path);
      setTimeout(() => callback(stub.actionResult), 0);
    },
    copyPath(path, callback) {
      stub.copied.push(path);
      setTimeout(() => callback(stub.actionResult), 0);
    },
  };
}

class Browser {
  static async launch() {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-page-profile-"));
    const browser = await puppeteer.launch({
      executablePath: CHROMIUM,
      headless: true,
      userDataDir: profile,
      args: [
        "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--disable-dev-shm-usage", "--window-size=800,550",
      ],
      defaultViewport: {width: 800, height: 550},
      protocolTimeout: 30000,
    });
    const server = await startServer();
    const files = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-page-files-"));
    for (const name of Object.keys(FILES)) fs.writeFileSync(path.join(files, name), "U2FsdGVkX1+stub\n");
    return new Browser(browser, server, profile, files);
  }

  constructor(browser, server, profile, files) {
    this.browser = browser;
    this.server = server;
    this.profile = profile;
    this.files = files;
  }

  async close() {
    await this.browser.close();
    await this.server.close();
    fs.rmSync(this.profile, {recursive: true, force: true});
    fs.rmSync(this.files, {recursive: true, force: true});
  }

  // Opens the page and runs fn with a Page helper; afterwards checks that the
  // page made no request outside the local server, that every request of its
  // own was served, and that no script error occurred.
  async withPage(options, fn) {
    const opts = {bridge: true, ready: false, module: false, start: true, ...options};
    const page = await this.browser.newPage();
    const p = new Page(this, page);
    try {
      await p.open(opts);
      if (opts.start) await p.bridgeReady();
      await fn(p);
      await p.settle();
      assert.deepEqual(p.foreign, [], "requests outside the local server");
      assert.deepEqual(p.broken, [], "requests of the page that failed");
      assert.deepEqual(p.errors, [], "script errors in the page");
      assert.deepEqual(await p.violations(), [], "content security policy violations");
    } finally {
      await page.close();
    }
  }
}

class Page {
  constructor(browser, page) {
    this.owner = browser;
    this.page = page;
    this.console = [];
    this.errors = [];
    this.foreign = [];
    this.broken = [];
  }

  async open(opts) {
    const {page} = this;
    const origin = this.owner.server.origin;
    if (opts.viewport) await page.setViewport(opts.viewport);
    page.on("console", (msg) => this.console.push(msg.text()));
    page.on("pageerror", (err) => this.errors.push(String(err)));
    await page.setRequestInterception(true);
    page.on("request", (req) => {
      if (req.url().startsWith(origin + "/")) {
        req.continue();
      } else {
        this.foreign.push(req.url());
        req.abort();
      }
    });
    page.on("requestfailed", (req) => {
      if (req.url().startsWith(origin + "/")) this.broken.push(`${req.url()} ${req.failure()?.errorText}`);
    });
    page.on("response", (res) => {
      // The browser asks for a favicon of its own accord; the page links none.
      if (res.status() >= 400 && !res.url().endsWith("/favicon.ico")) {
        this.broken.push(`${res.url()} ${res.status()}`);
      }
    });
    await page.evaluateOnNewDocument(installStubBridge, {
      bridge: opts.bridge, ready: opts.ready, module: opts.module, paths: FILES,
    });
    await page.goto(`${origin}/index.html`, {waitUntil: "load"});
  }

  // The shell's ready event.
  async bridgeReady() {
    await this.page.evaluate(() => document.dispatchEvent(new Event("bridge-ready")));
  }

  // Lets pending events, fonts and requests finish.
  async settle() {
    await this.page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => setTimeout(r, 50))));
  }

  // What the user sees of the wizard and the form.
  async view() {
    return this.page.evaluate(() => {
      const visible = (el) => !!el && el.offsetParent !== null && getComputedStyle(el).display !== "none";
      const paragraphs = [...document.querySelectorAll("#prompt p")];
      const chosen = paragraphs.find((p) => p.textContent.startsWith("You have chosen "));
      // The rows that show a file; the first row, the page's own, shows none
      // while it is "free".
      const rows = [...document.querySelectorAll("#status_list .status_row:not(.free)")].map((row) => {
        const name = row.querySelector(".file_name");
        return {
          name: visible(name) ? name.textContent : null,
          success: row.querySelector(".success_message").textContent,
          fail: row.querySelector(".fail_message").textContent,
          controls: [...row.querySelectorAll(".status_controls > *")]
              .filter((el) => el.textContent !== "" || el.classList.contains("progress_bar"))
              .map((el) => el.classList.contains("progress_bar") ? "[bar]" : el.textContent),
        };
      });
      return {
        chosen: chosen ? chosen.querySelector("b")?.textContent ?? "(not bold)" : null,
        prompt: paragraphs.filter((p) => p !== chosen).map((p) => p.textContent),
        buttons: [...document.querySelectorAll("#options button")].map((b) => b.textContent),
        form: visible(document.getElementById("upload_wrapper")),
        answers: document.getElementById("answers").textContent,
        recognise: visible(document.getElementById("recognise")),
        recogniseMessage: document.getElementById("recognise_message").textContent,
        candidates: [...document.querySelectorAll("#candidates button")].map((b) => b.textContent),
        // The page's status spans, found by their ids.
        success: document.getElementById("success_message").textContent,
        fail: document.getElementById("fail_message").textContent,
        rows,
        file: document.getElementById("in_file").files.length,
        files: [...document.getElementById("in_file").files].map((f) => f.name),
        password: document.getElementById("password").value,
      };
    });
  }

  // Presses the option button with this label.
  async choose(label) {
    const buttons = await this.page.$$("#options button");
    for (const button of buttons) {
      if ((await button.evaluate((b) => b.textContent)) === label) {
        await button.click();
        return;
      }
    }
    assert.fail(`no option "${label}" among ${JSON.stringify((await this.view()).buttons)}`);
  }

  async walk(labels) {
    for (const label of labels) await this.choose(label);
  }

  // Chooses files in the file input `selector` as the file dialog does.
  async pickFile(...names) {
    await this.pickFilesIn("#in_file", names);
  }

  async pickFilesIn(selector, names) {
    const input = await this.page.$(selector);
    await input.uploadFile(...names.map((name) => path.join(this.owner.files, name)));
  }

  // Drops files of these names onto the element `selector`, as the shell
  // passes a drop on; the stub knows the paths of the names in FILES only.
  async drop(selector, names) {
    return this.page.$eval(selector, (el, files) => {
      const transfer = new DataTransfer();
      for (const name of files) transfer.items.add(new File(["U2FsdGVkX1+stub\n"], name));
      const options = {dataTransfer: transfer, bubbles: true, cancelable: true};
      // The browser takes the drop only when both of these are cancelled.
      const enter = new DragEvent("dragenter", options);
      el.dispatchEvent(enter);
      const over = new DragEvent("dragover", options);
      el.dispatchEvent(over);
      const drop = new DragEvent("drop", options);
      el.dispatchEvent(drop);
      return {accepted: enter.defaultPrevented && over.defaultPrevented, handled: drop.defaultPrevented};
    }, names);
  }

  // The shell's progress event for the request of input `path`.
  async progress(path, done, total) {
    await this.page.evaluate((detail) => {
      document.dispatchEvent(new CustomEvent("bridge-progress", {detail}));
    }, {path, done, total});
  }

  // Answers recognition number `index` as the shell does.
  async recognised(index, answer) {
    await this.page.evaluate((i, a) => new Promise((done) => setTimeout(() => {
      try {
        window.__stub.answers[i](a);
      } finally {
        done();
      }
    }, 0)), index, answer);
    await this.settle();
  }

  async stub() {
    return this.page.evaluate(() => {
      const {sent, asked, cancelled, shown, copied} = window.__stub;
      return {sent, asked, cancelled, shown, copied};
    });
  }

  async typePassword(text) {
    await this.page.click("#password", {clickCount: 3});
    await this.page.type("#password", text);
  }

  async pressDecrypt() {
    await this.page.click("#goDecrypt");
  }

  async pressReturn() {
    await this.page.click("#return button");
  }

  async sent() {
    return this.page.evaluate(() => window.__stub.sent);
  }

  // Answers request number `index` the way the shell does, as an event of its
  // own; no envelope means the empty reply.
  async reply(index, envelope) {
    await this.page.evaluate((i, env) => new Promise((done) => setTimeout(() => {
      try {
        const callback = window.__stub.callbacks[i];
        if (env === null) callback();
        else callback(env);
      } finally {
        done();
      }
    }, 0)), index, envelope === undefined ? null : envelope);
  }

  async violations() {
    return this.page.evaluate(() => window.__violations.splice(0));
  }

  async style(selector, properties) {
    return this.page.$eval(selector, (el, props) => {
      const cs = getComputedStyle(el);
      return Object.fromEntries(props.map((p) => [p, cs.getPropertyValue(p)]));
    }, properties);
  }
}

module.exports = {Browser, FILES, CHROMIUM};
