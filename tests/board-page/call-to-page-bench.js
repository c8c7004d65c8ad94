// From a call committed to the log to the board page showing it, in headless Chromium against
// the real board server (its default poll_ms) and MariaDB. Prints board_call_to_page_p50_ms and
// board_call_to_page_p99_ms. Both clocks are the machine's wall clock: Node's and the page's
// performance.timeOrigin + performance.now().
import { performance } from 'node:perf_hooks';

import { launchBrowser } from './support/browser.js';
import { BoardServer } from './support/board-server.js';
import { BoardPage, sleep } from './support/board-page.js';
import { ScratchDatabase, serverFacts } from './support/database.js';

const calls = Number(process.env.VARNEL_BENCH_BOARD_CALLS || 100);
const point = 'ห้องตรวจ 1';
const now = () => performance.timeOrigin + performance.now();

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)];
}

const facts = serverFacts();
const db = await ScratchDatabase.create(facts);
const server = new BoardServer(facts, db.name);
let browser;
try {
  await server.start();
  browser = await launchBrowser();
  const page = await BoardPage.open(browser, server, `?points=${encodeURIComponent(point)}`);
  await page.waitFor('window.varnelBoard.connected');
  // The moment each call's row enters the list, stamped by the page as it happens.
  await page.value(`(() => {
    window.benchShownAt = {};
    new MutationObserver(() => {
      const at = performance.timeOrigin + performance.now();
      const row = document.querySelector('#history-list li');
      if (row && !(row.dataset.id in window.benchShownAt)) window.benchShownAt[row.dataset.id] = at;
    }).observe(document.getElementById('history-list'), { childList: true });
  })()`);

  const visit = await db.addVisit({ fname: 'สมชาย', lname: 'ใจดี' });
  const committedAt = new Map();
  for (let i = 0; i < calls; i++) {
    const id = await db.addCall(visit, { point });
    committedAt.set(id, now());
    await sleep(200 + Math.random() * 200);
  }
  await page.waitShown(calls, { timeout: 30000 });
  const shownAt = await page.value('window.benchShownAt');
  const latencies = [...committedAt].map(([id, at]) => {
    if (!(id in shownAt)) throw new Error(`call ${id} was never shown`);
    return shownAt[id] - at;
  });
  console.log(`board_call_to_page_p50_ms: ${percentile(latencies, 0.5).toFixed(1)}`);
  console.log(`board_call_to_page_p99_ms: ${percentile(latencies, 0.99).toFixed(1)}`);
} finally {
  await browser?.close();
  await server.dispose();
  await db.drop();
}
