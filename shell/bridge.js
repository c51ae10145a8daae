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
//       the output of a request that succeeded in this window; callback(true)
//       once done, callback(false) when refused or failed
//   bridge.ready           true once messages reach the program; the event
//       "bridge-ready" is dispatched on the document at that moment
// While a request runs, the event "bridge-progress" with the detail
// {path, done, total} is dispatched on the document a few times per second.
(function () {
  "use strict";
  const pending = new Map();      // request number -> callback
  const chosenPaths = new Map();  // file name -> full path, from the file chooser
  let droppedPaths = [];          // full paths of the last drop, in its order
  const waiting = [];             // calls made before the channel was up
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
    backend.progressed.connect((path, done, total) => {
      document.dispatchEvent(new CustomEvent("bridge-progress", {detail: {path, done, total}}));
    });
    for (const call of waiting.splice(0)) call();
    bridge.ready = true;
    document.dispatchEvent(new Event("bridge-ready"));
  });
})();
