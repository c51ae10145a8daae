// The page's bridge to the window program. Runs before any page script, after
// qwebchannel.js, in the page's own world:
//   bridge.sendMessage({name, payload}, callback)  callback runs exactly once,
//       with the reply envelope {name, payload}, or with no argument for an
//       empty reply
//   bridge.filePath(file)  the full path of a File chosen in the page's file
//       inputs, "" when unknown
//   bridge.dropPaths(files)  the full paths of the Files of the last drop onto
//       the window, in order, "" for each whose path the program could not learn
//   bridge.recognise(path, password, callback)  callback runs exactly once,
//       with what the file is: {verdict, types, answers, evidence} or {error}
//   bridge.cancel(path)  cancels the running request for the input path
//   bridge.showInFolder(path, callback), bridge.copyPath(path, callback)  for
//       the output of a request that succeeded in this window, or a folder
//       that extractAll made of one; callback(true) once done,
//       callback(false) when refused or failed
// Inside such an output (any other path is answered with {error}); each
// callback runs exactly once, with the answer or with {error}:
//   bridge.resultShape(path)  {form, contentType} of the output, known from
//       the moment its request's reply comes; null for other paths
//       (form: "archive", "gzip", "text" or "binary")
//   bridge.contents(path, count, callback)  {form, contentType,
//       description, count, entries, total}: the member count and the first
//       `count` entries of the top level, as bridge.folder lists them
//   bridge.folder(path, folder, first, count, callback)  {folder, first,
//       entries: [{name, key, member, folder, children, path, kind, size,
//       mtime, target, text, contentType}], total}: up to count (1000 at
//       most) entries of the folder whose key is `folder` ("" the top
//       level) from entry `first`, folders first, then by name; member is
//       the member's number (-1 for a folder only its members' paths name),
//       key the entry's folder path for bridge.folder; kind: "file",
//       "directory", "symlink", "hardlink" or "other"; text tells whether a
//       file reads as text
//   bridge.lines(path, member, first, count, callback)  {first, lines, total}:
//       up to count lines (1000 at most) of member number `member` from line
//       `first` (both from 0); total is -1 while not yet known
//   bridge.find(path, member, query, from, callback)  {hits: [{line, text}],
//       first, total}: the lines holding query (ASCII letters in any case),
//       all of them counted and a window of up to 5000 listed: from the
//       first at or after line `from`, led by up to 2500 before it (more
//       when fewer follow); `first` numbers the first listed among all hits
//   bridge.searchAll(path, query, callback)  {hits: [{member, line, text}],
//       total, members} over every text member, the first 300 listed;
//       members describes each member the hits name, as an entry does
//   bridge.extractAll(path, force, callback)  unpacks the output beside it,
//       as orvane-decrypt --extract does: {folder} (what was made), or
//       {error, exists: true, target} when that (target) is there already
//       and force is false,
//       or {error}
//   bridge.closeContents(path)  the page looks no more: what runs for it
//       (an opening, a find, a search; not an extraction) is cancelled
//   bridge.showPanel(open)  the look-inside panel opened or closed: the
//       window grows to make room for it, and shrinks back
// Every text from the output comes as plain text, bytes that are not UTF-8
// as U+FFFD; the page puts it in as text, never as markup.
//   bridge.ready           true once messages reach the program; the event
//       "bridge-ready" is dispatched on the document at that moment
// While a request runs, the event "bridge-progress" with the detail
// {path, done, total} is dispatched on the document a few times per second;
// the same, with the output's path, while an output is opened or unpacked.
(function () {
  "use strict";
  const pending = new Map();      // request number -> callback
  const chosenPaths = new Map();  // file name -> full path, from the file chooser
  let droppedPaths = [];          // full paths of the last drop, in its order
  const waiting = [];             // calls made before the channel was up
  const shapes = new Map();       // output path -> {form, contentType}
  let backend = null;
  let lastId = 0;

  function baseName(path) {
    return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  }

  function deliver(id, replyText) {
    const callback = pending.get(id);
    if (!callback) return;
    pending.delete(id);
    let reply;
    if (replyText !== "") {
      try {
        reply = JSON.parse(replyText);
      } catch (e) {
        console.error("bridge: unreadable reply", e);
      }
    }
    try {
      if (reply === undefined) callback(); else callback(reply);
    } catch (e) {
      console.error(e);
    }
  }

  // Runs `call` once the channel is up.
  function withBackend(call) {
    if (backend) call(); else waiting.push(call);
  }

  // Sends `method` a new request number and `args`; the reply with that
  // number goes to `callback`.
  function request(method, args, callback) {
    const id = ++lastId;
    pending.set(id, typeof callback === "function" ? callback : function () {});
    withBackend(() => backend[method](id, ...args));
  }

  function ask(method, path, callback) {
    const done = typeof callback === "function" ? callback : function () {};
    withBackend(() => backend[method](String(path), (ok) => done(ok === true)));
  }

  const bridge = {
    ready: false,
    sendMessage(message, callback) {
      const id = ++lastId;
      pending.set(id, typeof callback === "function" ? callback : function () {});
      let text = "";
      try {
        text = JSON.stringify(message) || "";
      } catch (e) {
        text = "";  // the program answers a text that is no envelope with an empty reply
      }
      withBackend(() => backend.sendMessage(id, text));
    },
    filePath(file) {
      if (!file || typeof file.name !== "string") return "";
      return chosenPaths.get(file.name) || "";
    },
    dropPaths(files) {
      // The k-th dropped file of a name is the k-th path of that name: two
      // files of one name from different folders keep their own paths.
      const taken = new Map();
      return Array.from(files || [], (file) => {
        const name = file && typeof file.name === "string" ? file.name : "";
        const skip = taken.get(name) || 0;
        taken.set(name, skip + 1);
        const matches = droppedPaths.filter((path) => baseName(path) === name);
        return matches[skip] || "";
      });
    },
    recognise(path, password, callback) {
      const id = ++lastId;
      pending.set(id, typeof callback === "function" ? callback : function () {});
      withBackend(() => backend.recognise(id, String(path), String(password || "")));
    },
    cancel(path) {
      withBackend(() => backend.cancel(String(path)));
    },
    showInFolder(path, callback) {
      ask("showInFolder", path, callback);
    },
    copyPath(path, callback) {
      ask("copyPath", path, callback);
    },
    resultShape(path) {
      return shapes.get(String(path)) || null;
    },
    contents(path, count, callback) {
      request("contents", [String(path), Number(count)], callback);
    },
    folder(path, folder, first, count, callback) {
      request("folder", [String(path), String(folder), Number(first), Number(count)], callback);
    },
    lines(path, member, first, count, callback) {
      request("lines", [String(path), Number(member), Number(first), Number(count)], callback);
    },
    find(path, member, query, from, callback) {
      request("find", [String(path), Number(member), String(query), Number(from)], callback);
    },
    searchAll(path, query, callback) {
      request("searchAll", [String(path), String(query)], callback);
    },
    extractAll(path, force, callback) {
      request("extractAll", [String(path), force === true], callback);
    },
    closeContents(path) {
      withBackend(() => backend.closeContents(String(path)));
    },
    showPanel(open) {
      withBackend(() => backend.showPanel(open === true));
    },
  };
  // Filled by the program from its file chooser, before the input changes,
  // and from a drop, before the page sees it.
  Object.defineProperty(bridge, "_setChosenFiles", {
    value(paths) {
      for (const path of paths) chosenPaths.set(baseName(path), path);
      return true;
    },
  });
  Object.defineProperty(bridge, "_setDroppedFiles", {
    value(paths) {
      droppedPaths = paths.slice();
      return true;
    },
  });
  Object.defineProperty(window, "bridge", {value: bridge, enumerable: true});

  new QWebChannel(qt.webChannelTransport, function (channel) {
    backend = channel.objects.orvaneBridge;
    backend.replied.connect(deliver);
    backend.shaped.connect((path, text) => {
      try {
        shapes.set(path, JSON.parse(text));
      } catch (e) {
        console.error("bridge: unreadable shape", e);
      }
    });
    backend.progressed.connect((path, done, total) => {
      document.dispatchEvent(new CustomEvent("bridge-progress", {detail: {path, done, total}}));
    });
    for (const call of waiting.splice(0)) call();
    bridge.ready = true;
    document.dispatchEvent(new Event("bridge-ready"));
  });
})();
