// The installed window program (ORVANE_WINDOW_BIN, set by
// scripts/test.d/70-package to a wrapper that hides the source and build
// trees) starts on the X display and shows the wizard's first step.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {after, test} from "node:test";

import {APP_NAME, App, screenshot, waitFor, xdotool} from "../window/lib.mjs";

let app;
after(() => app && app.kill());

test("starts from the prefix and shows the first step of the wizard", async () => {
  app = await App.start({args: ["-v"]});
  const page = await app.page();
  const prompt = await waitFor("the first step", () =>
    page.$eval("#prompt", (p) => p.textContent.trim()).then((t) => t || null));
  assert.equal(prompt, "Select the source platform for these logs");
  const buttons = await page.$$eval("#options button", (bs) => bs.map((b) => b.textContent.trim()));
  assert.deepEqual(buttons, ["Appliance", "Windows", "Linux"]);
  assert.equal(await xdotool("getwindowname", await app.mainWindow()), APP_NAME);
  // The page's files and icon came out of the executable.
  assert.ok(fs.existsSync(path.join(app.dataDir, "resources", "app", "index.html")));
  assert.ok(fs.existsSync(path.join(app.dataDir, "resources", "icon.png")));
  await screenshot("installed-window.png");

  const status = await app.stop("SIGTERM");
  assert.deepEqual(status, {code: 0, signal: null}, app.out + app.err);
});
