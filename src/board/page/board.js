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
  const WAITING_CALLS = 5; // calls waiting to be said; more, and the oldest are dropped
  const RETRY_DELAYS_MS = [500, 1000, 2000]; // a sound that failed is asked for again after these
  const LOAD_TIMEOUT_MS = 5000; // a sound that has not started by then counts as failed
  const MEDIA_TIMEOUT_MS = 60000; // a sound that neither ends nor fails must not hold the queue
  const RECORD_LIMIT = 10000; // the page runs for weeks: its records stay bounded
  const SHORT_POINTS_BELOW = 0.7; // service points shrunk below this are shown short

  // What the page did, for tests and for a look from the browser's console. played and failed
  // hold sounds ({id, what, n}); dropped the calls not said ({id, why}); waiting the calls queued.
  const record = {
    shown: [], played: [], failed: [], dropped: [], waiting: [], connected: false,
    day: '', keepSince: '',
  };
  window.varnelBoard = record;

  const byId = (id) => document.getElementById(id);
  const params = new URLSearchParams(location.search);
  const param = (name) => {
    const value = params.get(name);
    return value !== null && new TextEncoder().encode(value).length <= MAX_PARAM_BYTES ? value : null;
  };
  const points = param('points') || '';
  const layout = param('layout') === 'list' ? 'list' : 'full';
  const pointNames = points.split(',').map((p) => p.trim()).filter(Boolean);

  // Each of the screen's points without the leading words they all share, when each keeps one.
  const shortPoints = (() => {
    const short = new Map();
    if (pointNames.length < 2) return short;
    const words = pointNames.map((name) => name.split(/\s+/));
    let shared = 0;
    while (words.every((w) => w.length > shared + 1 && w[shared] === words[0][shared])) shared++;
    if (shared) pointNames.forEach((name, i) => short.set(name, words[i].slice(shared).join(' ')));
    return short;
  })();

  function pushBounded(list, item) {
    list.push(item);
    if (list.length > RECORD_LIMIT) list.splice(0, list.length - RECORD_LIMIT);
  }

  // ---- Showing calls

  const seen = new Set();
  const history = []; // newest first; the first is the current call
  let keepSince = ''; // the server's: calls before it belong to a day gone by

  // Newer: called later on the server's clock ("YYYY-MM-DD HH:MM:SS" compares as text), or at
  // the same second and logged later.
  const at = (call) => (typeof call.at === 'string' ? call.at : '');
  const newer = (a, b) => (at(a) !== at(b) ? at(a) > at(b) : a.id > b.id);
  const gone = (call) => keepSince !== '' && at(call) !== '' && at(call) < keepSince;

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

  // The same for a column of the history: one size for all its cells, that of the longest.
  // Returns how far it shrank them.
  function fitColumn(cells) {
    for (const cell of cells) cell.style.fontSize = '';
    if (!cells.length) return 1;
    const full = parseFloat(getComputedStyle(cells[0]).fontSize);
    let size = full;
    const tooLong = () => cells.some((cell) => cell.scrollWidth > cell.clientWidth);
    while (tooLong() && size > 8) {
      size *= 0.94;
      for (const cell of cells) cell.style.fontSize = size + 'px';
    }
    return size / full;
  }

  // The names first: their column gives the service points what it leaves. Service points
  // that would shrink out of sight are shown without the words all the screen's points share
  // ("จุดซักประวัติผู้ป่วยนอก อายุรกรรม" as "อายุรกรรม"): the header names them in full.
  function fitHistory() {
    const list = byId('history-list');
    fitColumn([...list.getElementsByClassName('what')]);
    const where = [...list.getElementsByClassName('where')];
    for (const cell of where) cell.textContent = cell.dataset.point;
    const short = (cell) => shortPoints.get(cell.dataset.point);
    if (fitColumn(where) >= SHORT_POINTS_BELOW || !where.some(short)) return;
    for (const cell of where) cell.textContent = short(cell) ?? cell.dataset.point;
    fitColumn(where);
  }

  function fitAll() {
    for (const id of ['points', 'current-main', 'current-name', 'current-point']) fit(byId(id));
    fitHistory();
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
      const where = cell('where', call.point || '');
      where.dataset.point = where.textContent;
      row.append(
        cell('time', typeof call.time === 'string' ? call.time.slice(0, 5) : ''),
        cell(what.label === 'เชิญคุณ' ? 'what name' : 'what', what.main),
        where,
      );
      return row;
    });
    byId('history-list').replaceChildren(...rows);
    fitHistory();
  }

  function showIdle() {
    byId('current').classList.add('idle');
    byId('current').classList.remove('fresh');
    byId('current-label').textContent = '';
    byId('current-main').textContent = 'รอเรียกคิว';
    byId('current-name').textContent = '';
    byId('current-point').textContent = '';
  }

  // The server's day, never the screen's own clock (a kiosk's clock or time zone may be wrong):
  // calls before keep_since leave the screen; those of the last ten minutes stay past midnight.
  function onDay(data) {
    if (!data || typeof data.keep_since !== 'string' || typeof data.day !== 'string') return;
    record.day = data.day;
    record.keepSince = keepSince = data.keep_since;
    const kept = history.filter((call) => !gone(call));
    if (kept.length === history.length) return;
    history.splice(0, history.length, ...kept);
    showHistory();
    if (!history.length) showIdle(); // the newest went, so did all
  }

  function onCall(call) {
    if (!call || !Number.isSafeInteger(call.id) || seen.has(call.id)) return;
    seen.add(call.id);
    if (seen.size > RECORD_LIMIT) seen.delete(seen.values().next().value);
    if (gone(call)) return;
    pushBounded(record.shown, call.id);
    // A call written late (a desk's backlog, a slow commit) goes into the history at its time;
    // only a call newer than the one shown takes the current panel.
    let place = history.findIndex((other) => newer(call, other));
    if (place < 0) place = history.length;
    if (place < HISTORY_SIZE) {
      history.splice(place, 0, call);
      if (history.length > HISTORY_SIZE) history.length = HISTORY_SIZE;
      if (place === 0) showCurrent(call);
      showHistory();
    }
    if (call.speak === true && typeof call.audio === 'string') speech.enqueue(call);
  }

  // ---- Speaking: one call after another, each whole, never cut off

  const speech = (() => {
    const player = new Audio();
    player.preload = 'auto';
    // {id, at, what, n, url, queuedAt, tries}; the items of one call stay together.
    const queue = [];
    let enabled = false;
    let repeat = 1;
    let current = null; // the item loading or playing
    let saying = null; // the id of the call being said, from its first sound to its last
    let blocked = false;
    let timer = 0;
    let retryTimer = 0;

    function configure(settings) {
      enabled = settings.speak === true;
      const n = Number(settings.repeat);
      repeat = Number.isInteger(n) ? Math.min(Math.max(n, 1), 10) : 1;
    }

    // The calls waiting for their turn, first to come first.
    function waiting() {
      const ids = [];
      for (const item of queue) {
        if (item.id !== saying && ids[ids.length - 1] !== item.id) ids.push(item.id);
      }
      return ids;
    }

    function drop(id, why) {
      for (let i = queue.length - 1; i >= 0; i--) if (queue[i].id === id) queue.splice(i, 1);
      pushBounded(record.dropped, { id, why });
    }

    // A call that waited too long is not said: stale ones go wherever they are in the queue.
    function dropStale() {
      const now = performance.now();
      for (const id of waiting()) {
        const item = queue.find((i) => i.id === id);
        if (now - item.queuedAt > STALE_CALL_MS) drop(id, 'stale');
      }
    }

    function noteWaiting() {
      record.waiting = waiting();
    }

    function enqueue(call) {
      if (!enabled) return;
      const queuedAt = performance.now();
      const item = { id: call.id, at: at(call), queuedAt, tries: 0 };
      queue.push({ ...item, what: 'chime', n: 1, url: '/chime.wav' });
      for (let n = 1; n <= repeat; n++) queue.push({ ...item, what: 'speech', n, url: call.audio });
      dropStale();
      // Kept bounded while nothing plays (sound blocked): the oldest calls go first.
      for (let ids = waiting(); ids.length > WAITING_CALLS; ids = waiting()) {
        const items = ids.map((id) => queue.find((i) => i.id === id));
        drop(items.reduce((a, b) => (newer(a, b) ? b : a)).id, 'full');
      }
      noteWaiting();
      next();
    }

    function leave(item) {
      queue.shift();
      if (queue[0]?.id !== item.id) saying = null;
    }

    function played(item) {
      if (!item || current !== item) return;
      clearTimeout(timer);
      current = null;
      leave(item);
      pushBounded(record.played, { id: item.id, what: item.what, n: item.n });
      next();
    }

    // A sound that failed (a 503, a network error, one that does not start) is asked for again
    // a few times; one given up on is recorded, and so is the rest of that call's sentence.
    function failed(item, again = true) {
      // An error and a rejected play() both report one failure; a sound left alone reports none.
      if (!item || current !== item) return;
      clearTimeout(timer);
      current = null;
      player.removeAttribute('src');
      player.load();
      if (again && item.tries <= RETRY_DELAYS_MS.length) {
        retryTimer = setTimeout(() => {
          retryTimer = 0;
          next();
        }, RETRY_DELAYS_MS[item.tries - 1]);
        return;
      }
      do {
        const gaveUp = queue[0];
        leave(gaveUp);
        pushBounded(record.failed, { id: gaveUp.id, what: gaveUp.what, n: gaveUp.n });
      } while (queue.length && queue[0].id === item.id && queue[0].url === item.url);
      next();
    }

    // Called from the overlay's click too, so that play() runs inside the user's gesture.
    function next() {
      if (current || blocked || retryTimer) return;
      dropStale();
      noteWaiting();
      if (!queue.length) return;
      const item = queue[0];
      current = item;
      saying = item.id;
      item.tries += 1;
      noteWaiting();
      player.src = item.url;
      timer = setTimeout(() => failed(item), LOAD_TIMEOUT_MS);
      player.play().then(() => {
        if (current !== item) return;
        clearTimeout(timer);
        timer = setTimeout(() => {
          player.pause();
          failed(item, false);
        }, MEDIA_TIMEOUT_MS);
      }, (error) => {
        if (current !== item) return;
        if (error && error.name === 'NotAllowedError') {
          // The browser wants a click first: keep this item and wait for it.
          clearTimeout(timer);
          current = null;
          saying = null;
          item.tries = 0;
          blocked = true;
          noteWaiting();
          byId('unmute').hidden = false;
        } else {
          failed(item);
        }
      });
    }

    player.addEventListener('ended', () => played(current));
    player.addEventListener('error', () => {
      if (player.getAttribute('src')) failed(current);
    });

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
      const settings = parse(event.data) || {};
      speech.configure(settings);
      onDay(settings);
      setConnected(true);
    });
    events.addEventListener('ping', (event) => {
      if (heard(event)) onDay(parse(event.data));
    });
    events.addEventListener('error', () => {
      if (events === source) setConnected(false);
    });
  }

  // The browser's own reconnection stops for good on some failures and never notices a
  // server that went silent: both get a new stream that says where the page stands.
  function watch() {
    const now = performance.now();
    const silent = now - lastHeardAt > SILENCE_MS;
    if (silent) setConnected(false);
    const gaveUp = source.readyState === EventSource.CLOSED;
    if ((silent || gaveUp) && now - openedAt > SILENCE_MS) connect();
  }

  function start() {
    document.body.className = 'layout-' + layout;
    // One point: the header names it, and the history needs no column for it.
    if (pointNames.length === 1) document.body.classList.add('one-point');
    byId('points').textContent = pointNames.length ? pointNames.join(' · ') : 'ทุกจุดบริการ';
    showIdle();
    fitAll();
    byId('unmute-button').addEventListener('click', speech.unblock);
    connect();
    setInterval(watch, WATCH_MS);
    window.addEventListener('resize', fitAll);
    document.fonts.addEventListener('loadingdone', fitAll);
  }

  start();
})();
