// The look-inside panel on an archive of many members, in the real window:
// from the press of "Show contents" to the first level shown, and to a
// folder's first page shown when it opens; the page's element count and
// script heap after each. Runs on a display of its own (scripts/bench
// panel starts one).
//   node bench/panel.mjs ENCRYPTED PASSWORD RUNS
import {App, chooseFile, typePassword, waitFor, walk} from "../tests/window/lib.mjs";

const [file, password, runsText] = process.argv.slice(2);
const runs = Number(runsText) || 3;
const AES = ["Appliance", "Trelvik", "8.5.x and newer"];

// Times, in the page, from a click on the element that `press` finds to
// the moment `done` holds; with the page's element count and heap then.
function timed(page, press, done) {
  return page.evaluate((pressText, doneText) => new Promise((resolve) => {
    // eslint-disable-next-line no-new-func
    const target = new Function(pressText)();
    // eslint-disable-next-line no-new-func
    const finished = new Function(doneText);
    const start = performance.now();
    const check = () => {
      if (!finished()) return requestAnimationFrame(check);
      // Once drawn: the frame after the change.
      requestAnimationFrame(() => resolve({ms: performance.now() - start,
        elements: document.getElementsByTagName("*").length,
        heap: performance.memory ? performance.memory.usedJSHeapSize : 0}));
    };
    target.click();
    requestAnimationFrame(check);
  }), press.toString().replace(/^\(\) => /, "return "), done.toString().replace(/^\(\) => /, "return "));
}

const app = await App.start({args: []});
try {
  await app.page();
  await walk(app, AES);
  await chooseFile(app, file);
  await typePassword(app, password);
  await app.click("#goDecrypt");
  const page = await app.page();
  await waitFor("the outcome", () => page.evaluate(() =>
    /File saved to|Error/.test(document.getElementById("status_list").textContent)), 600000);
  const figures = {open: [], folder: []};
  for (let run = 0; run < runs; run++) {
    const opened = await timed(page,
        () => [...document.querySelectorAll("#status_list button")].find((b) => b.textContent === "Show contents"),
        () => document.querySelectorAll("#tree .tree_item").length > 0);
    const count = await page.evaluate(() => document.querySelectorAll("#tree .tree_item").length);
    const folder = await timed(page, () => document.querySelector("#tree .tree_item"),
        () => document.querySelectorAll("#tree .tree_group:not([hidden]) .tree_item").length > 0);
    figures.open.push(opened);
    figures.folder.push(folder);
    console.log(`run ${run + 1}: first level (${count} entries) shown in ${opened.ms.toFixed(0)} ms ` +
      `(${opened.elements} elements, heap ${(opened.heap / 1048576).toFixed(1)} MiB); ` +
      `a folder's first page in ${folder.ms.toFixed(0)} ms (${folder.elements} elements, ` +
      `heap ${(folder.heap / 1048576).toFixed(1)} MiB)`);
    await page.evaluate(() => document.getElementById("contents_back").click());
    // The shell keeps a few opened results: the later runs show what an
    // opening costs once the archive has been walked.
  }
} finally {
  await app.kill();
}
