// The host side of the movie's external interface. The player runs each ExternalInterface.call
// of the movie as a call of a global function of this page; every command the host knows is
// defined here, turns its arguments into the invoke request the host decodes, and hands it to
// the host synchronously. The host's answer, an XML value, is the movie's result.
//
// What the player promises the movie: what Flash Player 8-10 in the desktop control gave it,
// and the one place that says so (the README's "What the player gives the movie" follows it).
// - Storage: shared objects (SharedObject.getLocal) are kept in the page's local storage, on
//   the page's own origin "vexa-host://page" (the same at every start, whatever port the
//   movie's server got), in the program's folder "player" beside the mirror (the web view's
//   data manager, platform/webkit/CWebMovieView.cpp). What the movie did not flush is written
//   when the movie ends: the program's end always ends the movie first (end() below).
// - Clock: the movie's time starts with the movie. The player counts its first tick from 0 and
//   then takes the animation frames' time, which counts from the page's start; a movie loaded
//   into a player started early would see the page's whole age pass in its first frame, and
//   its first timers fire at once. Each player's frames are given the time since that player
//   began instead, no time passes while a movie is on its way, its first frame runs as soon as
//   it is there, and a busy start does not age the first frame's timers (see movieClock below),
//   so timers and frame pacing count only the movie's own time, from its first frame.
// - Fonts: device-font text is drawn with the installed Chinese font (the host page's
//   window.vexaDeviceFonts), which stands in for every font name the movie asks for.
// - Keys: the player's stage takes the focus from the start and again whenever the page gets
//   it back; the window keeps Escape and F1 for itself.
// - Sound: the movie's sounds play through the web engine's GStreamer to the desktop's sound;
//   the host asks at start whether GStreamer has an audio sink and says in the run log when it
//   has none (platform/webkit/WebAudioOutput.cpp). While the movie is silent the engine's sound
//   rests, and wakes with the first sound (see soundAtRest below).
// - Drawing: without a graphics processor the web view paints the movie straight into the
//   window rather than compositing in software GL, and the program's own process loads no GL
//   driver (platform/webkit/CWebMovieView.cpp, platform/gtk/GuiInit.cpp).
// - Full screen: the host's window changes size ("getWinSize"); the movie scales to show all of
//   its stage, letterboxed. The page's own full screen (the menu's item, a movie's
//   displayState) is off, as the control's allowFullScreen was by default.
// - fscommand: goes to the host's FSCommand event, as in the control, where it does nothing:
//   "quit", "fullscreen", "allowscale", "showmenu", "exec" and "trapallkeys" were the
//   stand-alone player's, not the control's. The player itself does nothing with them either.
// - Links: an address the movie opens, in a new window or its own, goes to the desktop's
//   browser (the view's navigation policy); the movie keeps playing.
// - Calls: every ExternalInterface.call reaches the host, whatever its name (see
//   everyCallReachesTheHost below); names that are no command get null.
// - Right click: the player's menu, with the movie's own items; mouse wheel: to the movie.
// - Settings the host gives the player: baseConfig() below and the host page's options.
(function () {
  "use strict";

  // The movie's clock (see above): each animation-frame callback is handed the time since the
  // player that asked for it first did. While a movie is on its way the time stands still, and
  // while its first frames are being set up (a busy page's frames come late) it moves at most
  // one display frame per frame: the player ages a timer by the whole frame in which it was
  // set, and a late first frame would make the movie's first timers fire early. The movie's
  // first frame runs at once when it arrives: the time of one movie frame is lent to it then
  // and taken back from the frames after it, so its timers still take their whole time.
  let movieOnItsWay = false;
  let movieArrived = -Infinity;
  let firstFrameMs = 0;
  const SETTLING_MS = 500;
  const DISPLAY_FRAME_MS = 1000 / 60;
  (function movieClock() {
    const nativeRequest = window.requestAnimationFrame.bind(window);
    const clocks = new WeakMap();
    window.requestAnimationFrame = function (callback) {
      if (typeof callback !== "function") return nativeRequest(callback);
      let clock = clocks.get(callback);
      if (!clock) {
        clock = { previous: performance.now(), movieTime: 0, lent: 0 };
        clocks.set(callback, clock);
      }
      return nativeRequest(function (time) {
        let step = Math.max(0, time - clock.previous);
        clock.previous = time;
        if (movieOnItsWay) {
          step = 0;
        } else if (time - movieArrived < SETTLING_MS) {
          step = Math.min(step, DISPLAY_FRAME_MS);
        }
        if (firstFrameMs > 0 && !movieOnItsWay) {
          clock.lent += Math.max(0, firstFrameMs - step);
          step = Math.max(step, firstFrameMs);
          firstFrameMs = 0;
        } else if (clock.lent > 0) {
          const back = Math.min(step, clock.lent);
          step -= back;
          clock.lent -= back;
        }
        clock.movieTime += step;
        return callback(clock.movieTime);
      });
    };
  })();

  // Sound at rest: the player mixes the movie's sounds into short buffers (about 85 ms) that it
  // queues on its AudioContext one after the other, whether anything sounds or not, and the web
  // engine plays each through GStreamer all the same: a silent movie cost a quarter of the CPU
  // a turning shape did. Once the queued buffers have held nothing but silence for a second, the
  // context is suspended and the player's queue is kept going on a clock of the page's own: a
  // silent buffer is "played" by a timer that ends it at its time. The first buffer that holds
  // sound resumes the context. The player sees one clock throughout, and its own suspend and
  // resume (a paused movie) keep their meaning.
  //
  // A starting engine loses the start of a sound. The engine hands GStreamer silence as "gap"
  // buffers, which the sink drops; so after the engine starts (at the context's creation and at
  // every wake) the sink has placed no sample yet, places the first buffer with sound by the
  // clock, which has run on meanwhile, and skips what came too late for its time: the first
  // 40-310 ms of a spoken word, after every rest. Two things keep it whole: a constant source far
  // below hearing (-140 dB, zero once it is 16-bit) keeps the engine's output from being silence,
  // so the sink is fed from the engine's first buffer on; and a starting context holds the
  // player's buffers, its clock standing, until the engine has rendered WAKE_SECONDS, so the
  // sink is ahead again before the sound comes. The sound starts that much later than asked.
  (function soundAtRest() {
    const NativeContext = window.AudioContext;
    if (typeof NativeContext !== "function") return;
    const QUIET_SECONDS = 1;
    const WAKE_SECONDS = 0.1;
    const WAKE_POLL_MS = 10;
    const WAKE_GIVE_UP_MS = 2000; // an engine that does not render has nothing to lose

    function silent(buffer) {
      if (!buffer) return true;
      for (let channel = 0; channel < buffer.numberOfChannels; ++channel) {
        const data = buffer.getChannelData(channel);
        for (let i = 0; i < data.length; ++i) {
          if (data[i] !== 0) return false;
        }
      }
      return true;
    }

    class MovieAudioContext extends NativeContext {
      #offset = 0; // the player's clock less the engine's, while it plays
      #resting = false;
      #movieStopped = false;
      #restClock = 0; // the player's clock when the rest began or the movie last stopped it
      #restSince = 0;
      #quiet = 0; // seconds of silence in the buffers queued since the last sound
      #queued = new Map(); // source -> { quiet, end, handler } on the engine
      #standIns = new Map(); // source -> { end, handler, timer } during a rest
      #waking = null; // { clock, engine, waited, timer, held } while the engine starts

      constructor(...args) {
        super(...args);
        try {
          // See above: the engine's output is never silence.
          const keepAlive = this.createConstantSource();
          keepAlive.offset.value = 1e-7;
          keepAlive.connect(this.destination);
          keepAlive.start();
        } catch (e) {
          // an engine without it
        }
        this.#startEngine(0);
      }

      get currentTime() {
        if (this.#waking) return this.#waking.clock;
        if (!this.#resting) return super.currentTime + this.#offset;
        if (this.#movieStopped) return this.#restClock;
        return this.#restClock + (performance.now() - this.#restSince) / 1000;
      }

      get state() {
        if (this.#resting) return this.#movieStopped ? "suspended" : "running";
        return super.state;
      }

      suspend() {
        if (!this.#resting) {
          this.#movieStopped = true;
          return super.suspend();
        }
        if (!this.#movieStopped) {
          this.#restClock = this.currentTime;
          this.#movieStopped = true;
          for (const standIn of this.#standIns.values()) clearTimeout(standIn.timer);
        }
        return Promise.resolve();
      }

      resume() {
        if (!this.#resting) {
          this.#movieStopped = false;
          return super.resume();
        }
        if (this.#movieStopped) {
          this.#movieStopped = false;
          this.#restSince = performance.now();
          for (const [source, standIn] of this.#standIns) this.#arm(source, standIn);
        }
        return Promise.resolve();
      }

      close() {
        for (const standIn of this.#standIns.values()) clearTimeout(standIn.timer);
        this.#standIns.clear();
        this.#resting = false;
        if (this.#waking) clearTimeout(this.#waking.timer);
        this.#waking = null;
        return super.close();
      }

      createBufferSource() {
        const source = super.createBufferSource();
        const context = this;
        const entry = { handler: null };
        // The player's end handler is called by the engine's end, or by the stand-in's timer.
        Object.defineProperty(source, "onended", {
          configurable: true,
          get: function () { return entry.handler; },
          set: function (handler) { entry.handler = handler; },
        });
        source.addEventListener("ended", function (event) {
          if (context.#queued.delete(source) && entry.handler) entry.handler.call(source, event);
        });
        const nativeStart = source.start;
        source.start = function (when) {
          context.#start(source, entry, Number(when) || 0, nativeStart);
        };
        return source;
      }

      #start(source, entry, when, nativeStart) {
        const quiet = silent(source.buffer);
        const end = when + (source.buffer ? source.buffer.duration : 0);
        if (this.#resting) {
          if (quiet) {
            this.#standIn(source, { end: end, entry: entry, timer: 0 });
            return;
          }
          this.#wake();
        }
        this.#queued.set(source, { quiet: quiet, end: end, entry: entry });
        if (this.#waking) {
          this.#waking.held.push({ source: source, when: when, nativeStart: nativeStart });
          if (!quiet) this.#quiet = 0;
          return;
        }
        nativeStart.call(source, Math.max(0, when - this.#offset));
        // The silence is counted buffer by buffer: a late or hurried engine moves the times the
        // player gives them, and a gap between two buffers is no silence heard.
        if (!quiet) {
          this.#quiet = 0;
          return;
        }
        this.#quiet += end - when;
        if (this.#movieStopped || this.#quiet < QUIET_SECONDS) return;
        for (const queued of this.#queued.values()) {
          if (!queued.quiet) return;
        }
        this.#rest();
      }

      #rest() {
        const clock = this.currentTime;
        this.#resting = true;
        this.#restClock = clock;
        this.#restSince = performance.now();
        for (const [source, queued] of this.#queued) {
          this.#queued.delete(source);
          try {
            source.stop();
          } catch (e) {
            // not started on the engine after all
          }
          this.#standIn(source, { end: queued.end, entry: queued.entry, timer: 0 });
        }
        super.suspend();
        if (window.vexaHostTrace) logToHost("sound: at rest");
      }

      #wake() {
        const clock = this.currentTime;
        this.#resting = false;
        this.#quiet = 0;
        this.#startEngine(clock);
        super.resume();
      }

      // Holds the player's buffers until the engine has rendered WAKE_SECONDS, then starts them
      // where the player's clock stood: the engine's clock stood still during a rest.
      #startEngine(clock) {
        this.#waking = { clock: clock, engine: super.currentTime, waited: 0, timer: 0, held: [] };
        this.#pollEngine();
      }

      #pollEngine() {
        const waking = this.#waking;
        if (!waking) return;
        if (!this.#movieStopped) waking.waited += WAKE_POLL_MS;
        const rendered = super.currentTime - waking.engine;
        if (rendered < WAKE_SECONDS && waking.waited < WAKE_GIVE_UP_MS) {
          waking.timer = setTimeout(() => this.#pollEngine(), WAKE_POLL_MS);
          return;
        }
        this.#waking = null;
        this.#offset = waking.clock - super.currentTime;
        for (const held of waking.held) {
          if (!this.#queued.has(held.source)) continue; // ended by a rest meanwhile
          held.nativeStart.call(held.source, Math.max(0, held.when - this.#offset));
        }
        if (window.vexaHostTrace) logToHost("sound: awake after " + waking.waited + " ms");
      }

      #standIn(source, standIn) {
        this.#standIns.set(source, standIn);
        if (!this.#movieStopped) this.#arm(source, standIn);
      }

      #arm(source, standIn) {
        const context = this;
        clearTimeout(standIn.timer);
        standIn.timer = setTimeout(function () {
          context.#standIns.delete(source);
          if (!standIn.entry.handler) return;
          try {
            standIn.entry.handler.call(source, new Event("ended"));
          } catch (e) {
            // a player that is gone
          }
        }, Math.max(0, (standIn.end - this.currentTime) * 1000));
      }
    }
    window.AudioContext = MovieAudioContext;
  })();

  const CALL_URL = "vexa-host://bridge/call";
  const LOG_URL = "vexa-host://bridge/log";
  const READY_URL = "vexa-host://bridge/ready";
  const FSCOMMAND_URL = "vexa-host://bridge/fscommand";
  const COMMANDS = [
    "RecUpload", "PlayLuYin", "CloseWinExe", "LocalFileClear", "RecStart", "RecStop",
    "getWelcome", "getOSVersion", "getWinSize", "getClient", "test_wave", "run_recognize",
    "reco_word", "play_file",
  ];

  function escapeXml(text) {
    return String(text)
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;")
      .replace(/'/g, "&apos;");
  }

  function toXml(value) {
    if (value === null) return "<null/>";
    if (value === undefined) return "<undefined/>";
    switch (typeof value) {
      case "string":
        return "<string>" + escapeXml(value) + "</string>";
      case "number":
        return "<number>" + String(value) + "</number>";
      case "boolean":
        return value ? "<true/>" : "<false/>";
      case "object": {
        if (value instanceof Date) return "<date>" + value.getTime() + "</date>";
        if (Array.isArray(value)) {
          return "<array>" + value.map(function (item, i) {
            return '<property id="' + i + '">' + toXml(item) + "</property>";
          }).join("") + "</array>";
        }
        return "<object>" + Object.keys(value).map(function (key) {
          return '<property id="' + escapeXml(key) + '">' + toXml(value[key]) + "</property>";
        }).join("") + "</object>";
      }
      default:
        return "<null/>";
    }
  }

  function fromXmlNode(node) {
    switch (node.nodeName) {
      case "string":
        return node.textContent;
      case "number":
        return Number(node.textContent);
      case "true":
        return true;
      case "false":
        return false;
      case "undefined":
        return undefined;
      case "date":
        return new Date(Number(node.textContent));
      case "array": {
        const list = [];
        for (const property of node.children) {
          list[Number(property.getAttribute("id"))] =
            property.firstElementChild ? fromXmlNode(property.firstElementChild) : null;
        }
        return list;
      }
      case "object": {
        const object = {};
        for (const property of node.children) {
          object[property.getAttribute("id")] =
            property.firstElementChild ? fromXmlNode(property.firstElementChild) : null;
        }
        return object;
      }
      default:
        return null;
    }
  }

  // One XML value; anything that is not one is no answer at all.
  function fromXml(text) {
    if (!text) return null;
    const doc = new DOMParser().parseFromString(text, "application/xml");
    if (doc.getElementsByTagName("parsererror").length > 0 || !doc.documentElement) return null;
    return fromXmlNode(doc.documentElement);
  }

  function invoke(name, args) {
    const request = '<invoke name="' + escapeXml(name) + '" returntype="xml"><arguments>' +
      args.map(toXml).join("") + "</arguments></invoke>";
    const xhr = new XMLHttpRequest();
    try {
      xhr.open("POST", CALL_URL, false);
      xhr.send(request);
    } catch (e) {
      return null;
    }
    if (xhr.status !== 200) return null;
    return fromXml(xhr.responseText);
  }

  // Page errors go to the host's debug trace.
  function logToHost(text) {
    try {
      const xhr = new XMLHttpRequest();
      xhr.open("POST", LOG_URL, true);
      xhr.send(String(text));
    } catch (e) {
      // nothing to tell it with
    }
  }
  window.addEventListener("error", function (event) {
    logToHost("error: " + event.message + " at " + event.filename + ":" + event.lineno);
  });
  window.addEventListener("unhandledrejection", function (event) {
    logToHost("unhandled rejection: " + (event.reason && (event.reason.stack || event.reason)));
  });

  // With the host's trace on, every key the page gets is traced with the element it went to
  // and, inside the player, the element that has the focus there.
  if (window.vexaHostTrace) {
    document.addEventListener("keydown", function (event) {
      const inner = event.target && event.target.shadowRoot && event.target.shadowRoot.activeElement;
      logToHost("key " + event.key + " on " + (event.target && event.target.tagName) +
        (inner ? "/" + inner.tagName + (inner.id ? "#" + inner.id : "") : ""));
    }, true);
  }

  // Every call the movie makes reaches the host with its name and arguments, whatever the name,
  // as every call raised the desktop control's flash-call event; the host decides what it is.
  // The player runs ExternalInterface.call(name, ...) as a script made with the Function
  // constructor, "return (name)(...arguments);", which finds only names the page defines: that
  // one shape becomes a call to the host instead. The command names stay defined as well, for a
  // player that looks names up another way.
  (function everyCallReachesTheHost() {
    const NativeFunction = window.Function;
    const CALL = /^return \(([\s\S]*)\)\(\.\.\.arguments\);$/;
    const HostFunction = function () {
      const call = arguments.length === 1 ? CALL.exec(String(arguments[0])) : null;
      if (call) {
        const name = call[1];
        return function () { return invoke(name, Array.prototype.slice.call(arguments)); };
      }
      return NativeFunction.apply(this, arguments);
    };
    HostFunction.prototype = NativeFunction.prototype;
    window.Function = HostFunction;
  })();

  for (const name of COMMANDS) {
    window[name] = function () {
      return invoke(name, Array.prototype.slice.call(arguments));
    };
  }

  // The device fonts are fetched as soon as the page runs, while the player's engine is still
  // on its way, and handed to the player from memory: the player itself fetches them only once
  // its engine runs, and the movie waits for that. The player names a face without a name of
  // its own after its address, so the defaults follow the new one. A font that cannot be
  // fetched here is left to the player as it was.
  function prefetchFonts(fonts) {
    const sources = fonts && Array.isArray(fonts.fontSources) ? fonts.fontSources : [];
    if (sources.length === 0) return Promise.resolve({});
    return Promise.all(sources.map(function (url) {
      return fetch(url)
        .then(function (response) {
          if (!response.ok) throw new Error("status " + response.status);
          return response.blob();
        })
        .then(function (blob) { return URL.createObjectURL(blob); },
              function (e) { logToHost("device font " + url + " not fetched: " + e); return url; });
    })).then(function (local) {
      if (window.vexaHostTrace) logToHost("device fonts fetched ahead: " + local.length);
      const renamed = {};
      sources.forEach(function (url, i) { renamed[url] = local[i]; });
      const defaults = {};
      const given = fonts.defaultFonts || {};
      for (const name of Object.keys(given)) {
        defaults[name] = [].concat(given[name]).map(function (font) { return renamed[font] || font; });
      }
      return { fontSources: local, defaultFonts: defaults };
    });
  }
  let fontsReady = prefetchFonts(window.vexaDeviceFonts);

  // The fetched copies go once the players being built have the fonts (a player reads them
  // while it is built, before its load is through): 5 MB held for nothing otherwise. A player
  // built later fetches them from the host again.
  let fontLoads = 0;
  function fontsTaken() {
    if (--fontLoads > 0) return;
    const copies = fontsReady;
    fontsReady = Promise.resolve(window.vexaDeviceFonts || {});
    copies.then(function (fonts) {
      for (const url of fonts.fontSources || []) {
        if (String(url).startsWith("blob:")) URL.revokeObjectURL(url);
      }
    });
  }

  let player = null;
  let wantPlay = false;
  let startOptions = {};
  let warmPlayer = null;
  let warming = null;

  function dropWarmPlayer() {
    if (warmPlayer) warmPlayer.remove();
    warmPlayer = null;
  }

  // The smallest movie: an uncompressed SWF header with an empty stage, one frame, and the end.
  const EMPTY_MOVIE = new Uint8Array([0x46, 0x57, 0x53, 0x0a, 0x11, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x0c, 0x01, 0x00, 0x40, 0x00, 0x00, 0x00]).buffer;

  function baseConfig() {
    return {
      allowScriptAccess: true,
      autoplay: "on",
      unmuteOverlay: "hidden",
      splashScreen: false,
      letterbox: "on",
      quality: "high",
      scale: "showAll",
      warnOnUnsupportedContent: false,
      showSwfDownload: false,
      allowNetworking: "all",
      logLevel: "error",
    };
  }

  // The movie's relative addresses lead to its own folder on its server, as in Flash Player,
  // not to the page's.
  function movieBase(movieUrl) {
    try {
      return new URL(".", movieUrl).href;
    } catch (e) {
      return undefined;
    }
  }

  // Should the player never say it has the movie, its clock runs again after this long rather
  // than hold the movie still.
  const MOVIE_WAIT_MS = 60000;
  let movieLoads = 0;

  function movieHere() {
    movieOnItsWay = false;
    movieArrived = performance.now();
    const rate = player && player.metadata ? Number(player.metadata.frameRate) : 0;
    firstFrameMs = rate > 0 ? 1000 / rate : 0;
    if (window.vexaHostTrace) logToHost("the player has the movie");
  }

  function loadMovie(movieUrl) {
    movieOnItsWay = true;
    const load = ++movieLoads;
    setTimeout(function () {
      if (load !== movieLoads || !movieOnItsWay) return;
      logToHost("the player never said it had the movie; its clock runs again");
      movieHere();
    }, MOVIE_WAIT_MS);
    ++fontLoads;
    const loading = fontsReady.then(function (fonts) {
      return player.ruffle().load(Object.assign(baseConfig(), { url: movieUrl, base: movieBase(movieUrl) },
                                                startOptions, fonts));
    });
    loading.then(fontsTaken, fontsTaken);
    // The keys go to the movie from the start.
    loading.then(focusMovie);
    loading.catch(function (e) {
      movieOnItsWay = false;
      logToHost("movie failed to load: " + (e && (e.stack || e)));
    });
    if (wantPlay) loading.then(function () { player.ruffle().resume(); });
    return loading;
  }

  // The player hands keys to the movie only while the element it made focusable for that, its
  // stage container, has the page's focus; its own click handler puts the focus there.
  // Focusing the player element instead passes the focus on to the first element inside it
  // that takes typing, a hidden text input meant for touch keyboards, and no key then reaches
  // the movie, Enter included, not even after a click. So the container takes the focus
  // itself, once the player has made it focusable, and the hidden input never gets it.
  function focusMovie() {
    const stage = player && player.shadowRoot && player.shadowRoot.getElementById("container");
    if (stage && stage.hasAttribute("tabindex")) stage.focus({ preventScroll: true });
  }

  window.vexaHost = {
    toXml: toXml,
    fromXml: fromXml,

    // Creates the player in the page's stage element and loads the movie. Without a movie URL
    // the player only gets ready (the movie comes later through load), so the player's own
    // start runs while the host is still busy with its content.
    start: function (movieUrl, options) {
      const ruffle = window.RufflePlayer.newest();
      player = ruffle.createPlayer();
      player.id = "player";
      document.getElementById("stage").appendChild(player);
      // The movie is there once the player knows its header: its time starts now.
      player.addEventListener("loadedmetadata", movieHere);
      player.ruffle().addFSCommandHandler(function (command, args) {
        try {
          const xhr = new XMLHttpRequest();
          xhr.open("POST", FSCOMMAND_URL, true);
          xhr.send(encodeURIComponent(String(command)) + "&" + encodeURIComponent(String(args)));
        } catch (e) {
          logToHost("fscommand not passed on: " + e);
        }
      });
      startOptions = options || {};
      // The keys go to the movie whenever the page gets the focus back (after a message box,
      // a new layout, another window).
      window.addEventListener("focus", focusMovie);
      if (movieUrl === null || movieUrl === undefined) {
        // The host hands over the movie once this very page (by its address) can take it; a
        // movie it already has comes back at once and needs no warm-up.
        let movie = "";
        try {
          const xhr = new XMLHttpRequest();
          xhr.open("POST", READY_URL, false);
          xhr.send(String(window.location.href));
          if (xhr.status === 200) movie = xhr.responseText;
        } catch (e) {
          logToHost("could not tell the host the player is there: " + e);
        }
        if (movie) return loadMovie(movie);
        // An empty movie in a player of its own, out of sight, makes Ruffle fetch and compile
        // its engine now; the real player shares that work and never waits for this one.
        warmPlayer = ruffle.createPlayer();
        warmPlayer.style.cssText = "position:absolute;left:-8px;top:-8px;width:1px;height:1px;";
        document.body.appendChild(warmPlayer);
        // It draws no text, so it is spared the device fonts the real player fetches and parses.
        warming = warmPlayer.ruffle().load(Object.assign({}, baseConfig(), startOptions,
                                                         { data: EMPTY_MOVIE, autoplay: "off",
                                                           fontSources: [], defaultFonts: {} }))
          .then(function () { if (window.vexaHostTrace) logToHost("player ready"); })
          .catch(function (e) { logToHost("player warm-up failed: " + (e && (e.stack || e))); });
        return warming;
      }
      return loadMovie(movieUrl);
    },

    // Loads the movie into the player that start made ready.
    load: function (movieUrl) {
      const loading = loadMovie(movieUrl);
      // The helper goes once both are through, so it is never torn down in mid-build.
      Promise.allSettled([loading, warming]).then(dropWarmPlayer);
      return loading;
    },

    play: function () {
      wantPlay = true;
      if (player && player.ruffle().isPlaying === false) player.ruffle().resume();
    },

    // The movie ends: its player goes, and writes on its way what the movie kept in its shared
    // objects, flushed or not.
    end: function () {
      dropWarmPlayer();
      if (player) {
        player.remove();
        player = null;
      }
      return "ended";
    },

    // A call into the movie: an invoke request in, its result as an XML value out ("" for none).
    callFunction: function (request) {
      const doc = new DOMParser().parseFromString(request, "application/xml");
      if (doc.getElementsByTagName("parsererror").length > 0 || !player) return "";
      const invokeNode = doc.documentElement;
      const name = invokeNode.getAttribute("name");
      if (!name || typeof player[name] !== "function") return "";
      const args = [];
      const argumentsNode = invokeNode.getElementsByTagName("arguments")[0];
      if (argumentsNode) {
        for (const child of argumentsNode.children) args.push(fromXmlNode(child));
      }
      try {
        return toXml(player[name].apply(player, args));
      } catch (e) {
        return "";
      }
    },
  };
})();
