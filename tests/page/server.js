// A tiny static server for the page tests: serves resources/app on 127.0.0.1
// at a random port. The page's third-party files (jQuery, Font Awesome, the
// Open Sans faces) are copied into the resource tree only by the asset build,
// so where the tree does not hold them they are taken from node_modules, the
// same packages that the build copies from; static/js/version.js, which the
// build makes, comes from the build directory ($BUILD_DIR, default build/).
// ORVANE_PAGE_ROOT names a built resources/app staging tree to serve instead.
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");

const REPO = path.resolve(__dirname, "..", "..");
const NODE_MODULES = path.join(REPO, "node_modules");
const PAGE_ROOT = process.env.ORVANE_PAGE_ROOT || path.join(REPO, "resources", "app");

const BUILD_DIR = path.resolve(REPO, process.env.BUILD_DIR || "build");
// Files that the build generates for the page: request path -> file.
const GENERATED = new Map([
  ["static/js/version.js", path.join(BUILD_DIR, "assets", "generated", "version.js")],
]);

const FONTSOURCE = path.join(NODE_MODULES, "@fontsource", "open-sans");
const FONT_AWESOME = path.join(NODE_MODULES, "@fortawesome", "fontawesome-free");

// Library path prefix -> function from the rest of the path to a file.
const LIBRARIES = [
  ["static/lib/jquery/3.1.0/", (rest) =>
    rest === "jquery.min.js" ? path.join(NODE_MODULES, "jquery", "dist", "jquery.min.js") : null],
  ["static/lib/font-awesome-5.4.1/", (rest) => {
    if (rest === "css/font-awesome.min.css") return path.join(FONT_AWESOME, "css", "all.min.css");
    if (rest === "css/font-awesome.css") return path.join(FONT_AWESOME, "css", "all.css");
    return path.join(FONT_AWESOME, rest);
  }],
  ["static/lib/open-sans/", (rest) => path.join(FONTSOURCE, rest)],
];

// Stands in for static/lib/open-sans/open-sans.css while the tree lacks it.
const OPEN_SANS_CSS = [400, 700].map((weight) => `@font-face {
  font-family: "Open Sans";
  font-style: normal;
  font-weight: ${weight};
  src: url(files/open-sans-latin-${weight}-normal.woff2) format("woff2");
}
`).join("");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".ttf": "font/ttf",
  ".png": "image/png",
};

function isFile(file) {
  try {
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// The file that serves a request path (without the leading "/"), or null.
function resolve(relative) {
  const own = path.join(PAGE_ROOT, relative);
  if (!own.startsWith(PAGE_ROOT + path.sep)) return null;
  if (isFile(own)) return own;
  if (GENERATED.has(relative)) return isFile(GENERATED.get(relative)) ? GENERATED.get(relative) : null;
  for (const [prefix, map] of LIBRARIES) {
    if (!relative.startsWith(prefix)) continue;
    const rest = relative.slice(prefix.length);
    if (rest.includes("..")) return null;
    const file = map(rest);
    return file && isFile(file) ? file : null;
  }
  return null;
}

// Starts the server; resolves to {origin, requests, close()}, where requests
// lists every path asked for with its status.
function startServer() {
  const requests = [];
  const server = http.createServer((req, res) => {
    const relative = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\/+/, "");
    let body = null;
    let type = "application/octet-stream";
    const file = resolve(relative);
    if (file) {
      body = fs.readFileSync(file);
      type = TYPES[path.extname(file)] || type;
    } else if (relative === "static/lib/open-sans/open-sans.css") {
      body = OPEN_SANS_CSS;
      type = TYPES[".css"];
    }
    const status = body === null ? 404 : 200;
    requests.push({path: relative, status});
    res.writeHead(status, {"Content-Type": type, "Cache-Control": "no-store"});
    res.end(body === null ? "not found" : body);
  });
  return new Promise((resolvePromise, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const {port} = server.address();
      resolvePromise({
        origin: `http://127.0.0.1:${port}`,
        requests,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

module.exports = {startServer, PAGE_ROOT, GENERATED};

if (require.main === module) {
  // For a look by hand: node tests/page/server.js
  startServer().then((s) => console.log(`serving ${PAGE_ROOT} at ${s.origin}/index.html`));
}
