// The window program on a real X display: start-up, restored resources, the
// page's bridge, the "Debug" entry, signals, logging switches.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import {after, before, describe, test} from "node:test";

import {
  APP_NAME, App, BIN, REPO, closeWindow, opensslEncrypt, pixel, plaintext, screenSize, screenshot, sleep,
  tempDir, waitFor, xdotool,
} from "./lib.mjs";

const STAMP = /^Running app built at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? [+-]\d{4} \S+ m=\+\d+\.\d{9}$/;

describe("a fresh start", () => {
  let app;
  let work;
  before(async () => {
    work = tempDir();
    app = await App.start({args: ["-v", "-f", path.join(work, "unused.log")]});
  });
  after(() => app.kill());

  test("restores the resources into the data directory and shows the page", async () => {
    const page = await app.page();
    assert.equal(page.url(), "orvane://app/index.html");
    assert.equal(await page.$eval("h1", (h) => h.textContent.trim()), "Orvane Decrypter");

    const restored = path.join(app.dataDir, "resources", "app", "index.html");
    assert.deepEqual(fs.readFileSync(restored), fs.readFileSync(path.join(REPO, "resources/app/index.html")));
    assert.ok(fs.existsSync(path.join(app.dataDir, "resources", "icon.png")));
    assert.ok(app.hasLogged(`Restoring resources into ${app.dataDir}`));

    const stamp = app.logEntries().find((e) => e.msg.startsWith("Running app built at"));
    assert.ok(stamp, app.out);
    assert.equal(stamp.level, "debug");
    assert.match(stamp.msg, STAMP);
    assert.equal(fs.existsSync(path.join(work, "unused.log")), false, "-f is read by nothing");
  });

  test("opens an 800 by 550 window, centred, titled with the application name", async () => {
    const win = await app.waitForGeometry(800, 550);
    const screen = await screenSize();
    assert.ok(Math.abs(win.x - (screen.width - 800) / 2) <= 1, JSON.stringify(win));
    assert.ok(Math.abs(win.y - (screen.height - 550) / 2) <= 1, JSON.stringify(win));
    assert.equal(await xdotool("getwindowname", await app.mainWindow()), APP_NAME);

    // The page lies below the menu bar. Where it draws nothing, the window's
    // background shows: #333.
    const page = await app.page();
    const inner = await page.evaluate(() => [window.innerWidth, window.innerHeight]);
    assert.equal(inner[0], 800);
    const menuBar = 550 - inner[1];
    assert.ok(menuBar > 10 && menuBar < 60, `menu bar ${menuBar} pixels high`);
    await screenshot("window-start.png");
    // The page paints its body; make it see-through (the page's policy allows
    // no style element, but the style of an element may change).
    await page.evaluate(() => {
      document.body.style.setProperty("background", "transparent", "important");
      return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    });
    await sleep(500);
    const shot = await screenshot("window-background.png");
    await page.evaluate(() => document.body.style.removeProperty("background"));
    assert.deepEqual(await pixel(shot, win.x + 4, win.y + menuBar + 4), [0x33, 0x33, 0x33]);
  });

  test("answers messages from the page, each to its own callback, in any order", async () => {
    const plain = [plaintext(5000, 1), plaintext(70, 2)];
    const inputs = [];
    for (const [i, text] of plain.entries()) {
      const input = path.join(work, `case${i}.enc`);
      fs.writeFileSync(input, await opensslEncrypt(
          ["-aes-256-cbc", "-md", "sha256", "-salt", "-a", "-pass", `pass:secret ${i}`], text));
      inputs.push(input);
    }
    const page = await app.page();
    const replies = await page.evaluate((files) => Promise.all([
      ...files.map((file, i) => new Promise((resolve) => window.bridge.sendMessage(
          {name: "msg_payload", payload: {type: "aes_decrypt", path: file, password: `secret ${i}`}},
          (...args) => resolve(args)))),
      new Promise((resolve) => window.bridge.sendMessage({name: "msg_payload"},
          (...args) => resolve(args))),
      new Promise((resolve) => window.bridge.sendMessage({name: "other", payload: {type: "x"}},
          (...args) => resolve(args))),
    ]), inputs);

    for (const i of inputs.keys()) {
      const output = path.join(work, `decrypted_case${i}.tar.gz`);
      assert.deepEqual(replies[i], [{name: "msg_payload.callback", payload: {output, errorMsg: ""}}]);
      assert.deepEqual(fs.readFileSync(output), plain[i]);
    }
    assert.deepEqual(replies[2], [], "an empty payload gets an empty reply: no argument");
    assert.equal(replies[3].length, 1);
    assert.ok(["other.callback", "error"].includes(replies[3][0].name), JSON.stringify(replies[3]));

    const handled = app.logEntries().filter((e) => e.msg === "Running handleMessages");
    assert.equal(handled.length, 4);
    assert.ok(!app.out.includes("secret 0") && !app.out.includes("secret 1"), "no password in the log");
  });

  test("a request that needs the default password gets the core's error without settings.json",
      {skip: fs.existsSync(path.join(path.dirname(BIN), "settings.json")) &&
            "a settings.json lies beside the program"}, async () => {
        const input = path.join(work, "nodefault.enc");
        fs.writeFileSync(input, await opensslEncrypt(
            ["-aes-256-cbc", "-md", "sha256", "-salt", "-a", "-pass", "pass:whatever"], plaintext(100)));
        const [reply] = await app.send(
            {name: "msg_payload", payload: {type: "aes_decrypt", path: input, password: ""}});
        assert.equal(reply.name, "error");
        assert.match(reply.payload, /default password/i);
      });

  test("Control+D docks the developer tools 700 pixels wide, and again takes them away", async () => {
    await app.waitForGeometry(800, 550);
    await app.key("ctrl+d");
    await app.waitForGeometry(1500, 550);
    const page = await app.page();
    await waitFor("the page to keep its width", async () =>
      (await page.evaluate(() => window.innerWidth)) <= 800);
    await sleep(1500);  // let the tools draw for the screenshot
    await screenshot("window-devtools.png");

    await app.key("ctrl+d");
    await app.waitForGeometry(800, 550);
    await waitFor("the page to take the whole width", async () =>
      (await page.evaluate(() => window.innerWidth)) === 800);
    assert.equal((await app.windows()).length, 1);
  });

  test("the unlabelled menu entry opens a submenu that holds Debug", async () => {
    const win = await app.geometry();
    await app.focus();
    await sleep(300);
    await xdotool("mousemove", "--sync", win.x + 10, win.y + 5);
    await xdotool("click", "1");
    const popup = await waitFor("the submenu", async () => {
      const all = await app.windows();
      return all.find((w) => w.id !== app.windowId);
    }, 10000);
    await screenshot("window-menu.png");
    assert.ok(popup.width > 30 && popup.height > 10, JSON.stringify(popup));
    await app.key("Escape");
    await waitFor("the submenu to close", async () => (await app.windows()).length === 1, 10000);
  });

  test("SIGTERM ends the program in order with exit status 0", async () => {
    const status = await app.stop("SIGTERM");
    assert.deepEqual(status, {code: 0, signal: null}, app.out + app.err);
    assert.ok(app.hasLogged("Stopping on signal 15"));
    assert.ok(!app.logEntries().some((e) => e.level === "fatal"));
  });
});

describe("the page's limits", () => {
  let app;
  let session;
  let server;
  let hits = 0;
  before(async () => {
    // A local web server stands for every remote site.
    server = http.createServer((req, res) => {
      hits += 1;
      res.end("remote");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    app = await App.start({args: ["-v"]});
    session = await app.pageSession();
  });
  after(async () => {
    session?.close();
    server.close();
    await app.kill();
  });

  test("navigation away is refused and no new window opens", async () => {
    const remote = `http://127.0.0.1:${server.address().port}/`;
    await session.evaluate(`window.location.href = ${JSON.stringify(remote)}; true`);
    await waitFor("the refusal", () => app.hasLogged(`Refused navigation to ${remote}`), 10000);
    // Without a user's gesture the page's request for a window is dropped; a
    // real click on a link to a new window reaches the program, which refuses.
    assert.equal(await session.evaluate(`window.open(${JSON.stringify(remote)}) === null`), true);
    const link = await session.evaluate(`(() => {
      const a = document.createElement("a");
      a.href = "orvane://app/index.html";
      a.target = "_blank";
      a.textContent = "a new window";
      a.style.cssText = "position: fixed; left: 0; top: 0; width: 200px; height: 100px; z-index: 9";
      document.body.append(a);
      return {x: 100, y: 50, innerHeight: window.innerHeight};
    })()`);
    await app.clickAt(link);
    await waitFor("the refusal", () => app.hasLogged("Refused to open a new window"), 10000);
    await sleep(1000);
    assert.deepEqual((await app.targets()).map((t) => t.url), ["orvane://app/index.html"]);
    assert.equal((await app.windows()).length, 1);
    assert.equal(hits, 0);
  });

  test("with the page's own policy set aside, only its own files are reachable", async () => {
    const remote = `http://127.0.0.1:${server.address().port}/`;
    const resources = path.join(app.dataDir, "resources");
    fs.copyFileSync(path.join(resources, "icon.png"), path.join(resources, "app", "probe.png"));
    fs.symlinkSync(path.join(resources, "icon.png"), path.join(resources, "app", "link.png"));
    await session.call("Page.enable");
    await session.call("Page.setBypassCSP", {enabled: true});
    await session.evaluate("window.oldDocument = true");
    await session.call("Page.reload");
    await waitFor("the reloaded page", () => session.evaluate(
        "!window.oldDocument && document.readyState === 'complete' && !!(window.bridge && window.bridge.ready)"));
    // Images, since the Fetch API serves no custom scheme.
    const loads = async (url) => session.evaluate(`new Promise((resolve) => {
      const image = new Image();
      image.onload = () => resolve(true);
      image.onerror = () => resolve(false);
      image.src = ${JSON.stringify(url)};
    })`);
    assert.equal(await loads("orvane://app/probe.png"), true, "its own file");
    for (const url of [
      `${remote}probe.png`,
      `file://${resources}/icon.png`,
      "orvane://app/static/..%2f..%2ficon.png",  // the resources folder, above the app folder
      "orvane://app/link.png",                    // a link to that file
      "orvane://other/probe.png",
    ]) {
      assert.equal(await loads(url), false, url);
    }
    assert.equal(hits, 0);
    assert.ok(app.hasLogged(`Blocked request for ${remote}probe.png`));
    assert.ok(app.hasLogged("No resource for orvane://app/link.png"));
    assert.ok(app.hasLogged("No resource for orvane://app/static/..%2F..%2Ficon.png") ||
              app.hasLogged("No resource for orvane://app/static/..%2f..%2ficon.png"), app.out);
    assert.ok(app.hasLogged("Refused request for orvane://other/probe.png"));
  });
});

describe("the resources folder on later starts", () => {
  const dataHome = tempDir();
  const dataDir = path.join(dataHome, APP_NAME);
  const marker = path.join(dataDir, "resources", "app", "marker.txt");
  // Starts the program on the same data directory and ends it by a signal
  // or by closing its window as a window manager's close button does.
  const startAndStop = async (how = "SIGINT") => {
    const app = await App.start({dataHome, args: ["-v"], debugPort: false});
    try {
      const windowId = await app.mainWindow();
      if (how === "close") {
        await closeWindow(windowId);
      }
      const status = await app.stop(how === "close" ? null : how);
      assert.deepEqual(status, {code: 0, signal: null}, app.out + app.err);
      return app;
    } finally {
      await app.kill();
    }
  };

  test("is left alone when current, restored when stale or incomplete", async () => {
    let app = await startAndStop();
    assert.ok(app.hasLogged("Restoring resources"));
    assert.ok(app.hasLogged("Stopping on signal 2"));

    fs.writeFileSync(marker, "left alone");
    app = await startAndStop("close");
    assert.ok(!app.hasLogged("Stopping on signal"), "closing the window ends the program");
    assert.ok(app.hasLogged("are up to date"), app.out);
    assert.equal(fs.readFileSync(marker, "utf8"), "left alone");

    // A manifest that does not match the store: removed and restored.
    fs.writeFileSync(path.join(dataDir, "resources.sha256"), "0\n");
    app = await startAndStop();
    assert.ok(app.hasLogged("Restoring resources"));
    assert.equal(fs.existsSync(marker), false);

    // A file gone from the folder counts as stale too.
    fs.rmSync(path.join(dataDir, "resources", "app", "index.html"));
    app = await startAndStop();
    assert.ok(app.hasLogged("Restoring resources"));
    assert.ok(fs.existsSync(path.join(dataDir, "resources", "app", "index.html")));
  });
});

describe("switches", () => {
  test("-d=false: no Debug entry; the log file is appended to, with app_name", async () => {
    const work = tempDir();
    const logFile = path.join(work, "run.log");
    fs.writeFileSync(logFile, "an earlier line\n");
    const app = await App.start({
      args: ["-d=false", "--v", "-logger-filename", logFile, "-logger-app-name=window test"],
      debugPort: false,
    });
    try {
      const win = await app.waitForGeometry(800, 550);
      await app.key("ctrl+d");
      await sleep(2000);
      assert.deepEqual(await app.geometry(), win, "Control+D does nothing without -d");

      // The one entry has no submenu: a click opens nothing.
      await xdotool("mousemove", "--sync", win.x + 10, win.y + 5);
      await xdotool("click", "1");
      await sleep(1000);
      assert.equal((await app.windows()).length, 1);

      assert.deepEqual(await app.stop(), {code: 0, signal: null});
      assert.equal(app.out, "", "the log goes to the file only");
      const log = fs.readFileSync(logFile, "utf8");
      assert.ok(log.startsWith("an earlier line\n"), log);
      const lines = log.trim().split("\n").slice(1);
      assert.ok(lines.some((l) => / debug Running app built at /.test(l)), log);
      assert.ok(lines.some((l) => / info Stopping on signal 15 /.test(l)), log);
      for (const line of lines) assert.ok(line.endsWith(' app_name="window test"'), line);
    } finally {
      await app.kill();
    }
  });

  test("a data directory that cannot be made: one fatal line and exit status 1", async () => {
    const work = tempDir();
    fs.writeFileSync(path.join(work, "file"), "");
    const app = await App.start({dataHome: path.join(work, "file"), debugPort: false});
    const status = await app.exited;
    assert.deepEqual(status, {code: 1, signal: null}, app.out + app.err);
    const fatal = app.logEntries().filter((e) => e.level === "fatal");
    assert.equal(fatal.length, 1, app.out);
    assert.match(fatal[0].msg, /^running bootstrap failed: finding the data directory failed: .+/);
  });
});
