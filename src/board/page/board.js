// The waiting-room board: shows the calls the board server pushes over server-sent events,
// says them when the server speaks, and comes back by itself after any outage. Text from the
// server only ever goes into the page through textContent.
'use strict';

(() => {
  const SILENCE_MS = 2500; // the server pings every second: this long without a word, it is lost
  const WATCH_MS = 250;
  const HISTORY_SIZE = 8;
  const HIGHLIGHT_MS = 8000;
  const MAX_PARAM_BYTES = 2000; // longer address values are ignored, as the server refuses them
  const STALE_CALL_MS = 120000; // a call that waited this long for its turn is no longer said
  const MEDIA_TIMEOUT_MS = 60000; // a sound that neither ends nor fails must not hold the queue
  const RECORD_LIMIT = 10000; // the page runs for weeks: its records stay bounded

  // What the page did, for tests and for a look from the browser's console.
  const record = { shown: [], played: [], connected: false };
  window.varnelBoard = record;

  const byId = (id) => document.getElementById(id);
  const params = new URLSearchParams(location.search);
  const param = (name) => {
    const value = params.get(name);
    return value !== null && new TextEncoder().encode(value).length <= MAX_PARAM_BYTES ? value : null;
  };
  const points = param('points') || '';
  const layout = param('layout') === 'list' ? 'list' : 'full';

  function pushBounded(list, item) {
    list.push(item);
    if (list.length > RECORD_LIMIT) list.splice(0, list.length - RECORD_LIMIT);
  }

  // ---- Showing calls

  const seen = new Set();
  const history = []; // newest first
  let shownOn = ''; // the day of the calls on the screen

  const today = () => new Date().toDateString();

  function describe(call) {
    if (call.said === 'name' && call.name) {
      return { label: 'เชิญคุณ', main: call.name, sub: call.number ? 'คิว ' + call.number : '' };
    }
    if (call.number) return { label: 'เชิญหมายเลข', main: call.number, sub: call.name || '' };
    if (call.name) return { label: 'เชิญคุณ', main: call.name, sub: '' };
    return { label: 'เชิญ', main: '–', sub: '' };
  }

  // Shrinks a one-line text until it fits its box: long names must not be cut off.
  function fit(element) {
    element.style.fontSize = '';
    let size = parseFloat(getComputedStyle(element).fontSize);
    while (element.scrollWidth > element.clientWidth && size > 8) {
      size *= 0.9;
      element.style.fontSize = size + 'px';
    }
  }

  let highlightTimer = 0;

  function showCurrent(call) {
    const what = describe(call);
    const current = byId('current');
    current.classList.remove('idle');
    byId('current-label').textContent = what.label;
    byId('current-main').textContent = what.main;
    byId('current-name').textContent = what.sub;
    byId('current-point').textContent = call.point ? 'ที่ ' + call.point : '';
    for (const id of ['current-main', 'current-name', 'current-point']) fit(byId(id));
    // Restart the highlight even when it is still running from the call before.
    current.classList.remove('fresh');
    void current.offsetWidth;
    current.classList.add('fresh');
    clearTimeout(highlightTimer);
    highlightTimer = setTimeout(() => current.classList.remove('fresh'), HIGHLIGHT_MS);
  }

  function cell(className, text) {
    const span = document.createElement('span');
    span.className = className;
    span.textContent = text;
    return span;
  }

  function showHistory() {
    const rows = history.map((call, index) => {
      const row = document.createElement('li');
      if (index === 0) row.className = 'newest';
      row.dataset.id = String(call.id);
      const what = describe(call);
      row.append(
        cell('time', typeof call.time === 'string' ? call.time.slice(0, 5) : ''),
        cell(what.label === 'เชิญคุณ' ? 'what name' : 'what', what.main),
        cell('where', call.point || ''),
      );
      return row;
    });
    byId('history-list').replaceChildren(...rows);
  }

  function showIdle() {
    byId('current').classList.add('idle');
    byId('current').classList.remove('fresh');
    byId('current-label').textContent = '';
    byId('current-main').textContent = 'รอเรียกคิว';
    byId('current-name').textContent = '';
    byId('current-point').textContent = '';
  }

  // A screen left on overnight starts the new day empty, not with yesterday's calls.
  function clearIfNewDay() {
    if (history.length && shownOn !== today()) {
      history.length = 0;
      showHistory();
      showIdle();
    }
  }

  function onCall(call) {
    if (!call || !Number.isSafeInteger(call.id) || seen.has(call.id)) return;
    seen.add(call.id);
    shownOn = today();
    if (seen.size > RECORD_LIMIT) seen.delete(seen.values().next().value);
    history.unshift(call);
    if (history.length > HISTORY_SIZE) history.length = HISTORY_SIZE;
    showCurrent(call);
    showHistory();
    pushBounded(record.shown, call.id);
    if (call.speak === true && typeof call.audio === 'string') speech.enqueue(call);
  }

  // ---- Speaking: one call after another, each whole, never cut off

  const speech = (() => {
    const player = new Audio();
    player.preload = 'auto';
    const queue = []; // {id, what, n, url, queuedAt}; the items of one call stay together
    let enabled = false;
    let repeat = 1;
    let current = null;
    let blocked = false;
    let timer = 0;

    function configure(settings) {
      enabled = settings.speak === true;
      const n = Number(settings.repeat);
      repeat = Number.isInteger(n) ? Math.min(Math.max(n, 1), 10) : 1;
    }

    function enqueue(call) {
      if (!enabled) return;
      const queuedAt = performance.now();
      queue.push({ id: call.id, what: 'chime', n: 1, url: '/chime.wav', queuedAt });
      for (let n = 1; n <= repeat; n++) {
        queue.push({ id: call.id, what: 'speech', n, url: call.audio, queuedAt });
      }
      next();
    }

    function dropStale() {
      while (queue.length && queue[0].what === 'chime' &&
             performance.now() - queue[0].queuedAt > STALE_CALL_MS) {
        const id = queue[0].id;
        while (queue.length && queue[0].id === id) queue.shift();
      }
    }

    function finish(item, played) {
      if (current !== item) return; // an error and a rejected play() both report one failure
      clearTimeout(timer);
      current = null;
      queue.shift();
      if (played) pushBounded(record.played, { id: item.id, what: item.what, n: item.n });
      next();
    }

    // Called from the overlay's click too, so that play() runs inside the user's gesture.
    function next() {
      if (current || blocked) return;
      dropStale();
      if (!queue.length) return;
      const item = queue[0];
      current = item;
      player.src = item.url;
      timer = setTimeout(() => {
        player.pause();
        finish(item, false);
      }, MEDIA_TIMEOUT_MS);
      player.play().catch((error) => {
        if (current !== item) return;
        if (error && error.name === 'NotAllowedError') {
          // The browser wants a click first: keep this item and wait for it.
          clearTimeout(timer);
          current = null;
          blocked = true;
          byId('unmute').hidden = false;
        } else {
          finish(item, false);
        }
      });
    }

    player.addEventListener('ended', () => finish(current, true));
    player.addEventListener('error', () => finish(current, false));

    function unblock() {
      byId('unmute').hidden = true;
      blocked = false;
      next();
    }

    return { configure, enqueue, unblock };
  })();

  // ---- The connection, watched

  let source = null;
  let lastEventId = '';
  let lastHeardAt = performance.now();
  let openedAt = 0;

  function setConnected(connected) {
    record.connected = connected;
    byId('offline').hidden = connected;
  }

  function parse(text) {
    try {
      return JSON.parse(text);
    } catch {
      return null;
    }
  }

  function connect() {
    if (source) source.close();
    let url = '/events?points=' + encodeURIComponent(points);
    if (lastEventId) url += '&last=' + encodeURIComponent(lastEventId);
    const events = new EventSource(url);
    source = events;
    openedAt = performance.now();
    const heard = (event) => {
      if (events !== source) return false;
      lastHeardAt = performance.now();
      if (event.lastEventId) lastEventId = event.lastEventId;
      return true;
    };
    events.addEventListener('call', (event) => {
      if (heard(event)) onCall(parse(event.data));
    });
    events.addEventListener('ready', (event) => {
      if (!heard(event)) return;
      speech.configure(parse(event.data) || {});
      setConnected(true);
    });
    events.addEventListener('ping', heard);
    events.addEventListener('error', () => {
      if (events === source) setConnected(false);
    });
  }

  // The browser's own reconnection stops for good on some failures and never notices a
  // server that went silent: both get a new stream that says where the page stands.
  function watch() {
    clearIfNewDay();
    const now = performance.now();
    const silent = now - lastHeardAt > SILENCE_MS;
    if (silent) setConnected(false);
    const gaveUp = source.readyState === EventSource.CLOSED;
    if ((silent || gaveUp) && now - openedAt > SILENCE_MS) connect();
  }

  function start() {
    document.body.className = 'layout-' + layout;
    const names = points.split(',').map((p) => p.trim()).filter(Boolean);
    byId('points').textContent = names.length ? names.join(' · ') : 'ทุกจุดบริการ';
    showIdle();
    byId('unmute-button').addEventListener('click', speech.unblock);
    connect();
    setInterval(watch, WATCH_MS);
    window.addEventListener('resize', () => {
      for (const id of ['current-main', 'current-name', 'current-point']) fit(byId(id));
    });
  }

  start();
})();
