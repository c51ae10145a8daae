// The page's bridge to the window program. Runs before any page script, after
// qwebchannel.js, in the page's own world:
//   bridge.sendMessage({name, payload}, callback)  callback runs exactly once,
//       with the reply envelope {name, payload}, or with no argument for an
//       empty reply
//   bridge.filePath(file)  the full path of a File chosen in the page's file
//       input, "" when unknown
//   bridge.ready           true once messages reach the program; the event
//       "bridge-ready" is dispatched on the document at that moment
(function () {
  "use strict";
  const pending = new Map();      // request number -> callback
  const chosenPaths = new Map();  // file name -> full path, from the file chooser
  const waiting = [];             // [number, text] sent before the channel was up
  let backend = null;
  let lastId = 0;

  function baseName(path) {
    return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  }

  function deliver(id, envelopeText) {
    const callback = pending.get(id);
    if (!callback) return;
    pending.delete(id);
    let envelope;
    if (envelopeText !== "") {
      try {
        envelope = JSON.parse(envelopeText);
      } catch (e) {
        console.error("bridge: unreadable reply", e);
      }
    }
    try {
      if (envelope === undefined) callback(); else callback(envelope);
    } catch (e) {
      console.error(e);
    }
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
      if (backend) backend.sendMessage(id, text); else waiting.push([id, text]);
    },
    filePath(file) {
      if (!file || typeof file.name !== "string") return "";
      return chosenPaths.get(file.name) || "";
    },
  };
  // Filled by the program from its file chooser, before the input changes.
  Object.defineProperty(bridge, "_setChosenFiles", {
    value(paths) {
      for (const path of paths) chosenPaths.set(baseName(path), path);
      return true;
    },
  });
  Object.defineProperty(window, "bridge", {value: bridge, enumerable: true});

  new QWebChannel(qt.webChannelTransport, function (channel) {
    backend = channel.objects.orvaneBridge;
    backend.replied.connect(deliver);
    for (const [id, text] of waiting.splice(0)) backend.sendMessage(id, text);
    bridge.ready = true;
    document.dispatchEvent(new Event("bridge-ready"));
  });
})();
