// The board's call-to-page time while its statistics are asked for without a pause: as
// tests/board-page/call-to-page-bench.js, with a month of the hospital-sized demo database's
// calls and visits copied into the board's database and two clients asking the statistics
// listener for months and days, one request after another. Prints
// board_call_to_page_p50_during_stats_ms, board_call_to_page_p99_during_stats_ms and how many
// statistics requests were answered meanwhile. The clients are processes of their own at a low
// CPU priority, as clients on other machines would be: their own work is not the board's.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';

import { launchBrowser } from '../tests/board-page/support/browser.js';
import { BoardServer, freePort } from '../tests/board-page/support/board-server.js';
import { BoardPage, sleep } from '../tests/board-page/support/board-page.js';
import { ScratchDatabase, serverFacts } from '../tests/board-page/support/database.js';

const calls = Number(process.env.VARNEL_BENCH_BOARD_CALLS || 100);
const source = process.env.VARNEL_BENCH_DB || 'hos_bench';
const point = 'ห้องตรวจ 1';
const now = () => performance.timeOrigin + performance.now();

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)];
}

// The board with its statistics listener.
class StatsBoardServer extends BoardServer {
  async start() {
    this.statsPort ||= await freePort();
    await super.start();
  }

  writeSettings() {
    super.writeSettings();
    fs.appendFileSync(this.settings, `[STATS]\nlisten=127.0.0.1:${this.statsPort}\n`);
  }
}

const day = (back) => new Date(Date.now() - back * 86400000).toISOString().slice(0, 10);

// A client: a month, then the calls of one day (read afresh each time), then today, until
// stopped; prints what was answered and what failed.
if (process.argv[2] === '--ask') {
  const [base, client] = [process.argv[3], Number(process.argv[4])];
  let answered = 0;
  const failures = [];
  let asking = true;
  process.on('SIGTERM', () => { asking = false; });
  for (let i = client; asking; i += 2) {
    for (const path of [`/data.json?from=${day(30)}&to=${day(1)}`,
      `/calls.csv?from=${day(1 + (i % 28))}&to=${day(1 + (i % 28))}`, '/data.json']) {
      const response = await fetch(base + path);
      await response.arrayBuffer();
      if (response.ok) answered += 1;
      else failures.push(`${response.status} ${path}`);
    }
  }
  console.log(JSON.stringify({ answered, failures: failures.slice(0, 5) }));
  process.exit(0);
}

// Two clients at nice 10; resolves with their reports once stopped.
function startAsking(base) {
  const children = [0, 1].map((client) => {
    const child = spawn('nice', ['-n', '10', process.execPath, fileURLToPath(import.meta.url),
      '--ask', base, String(client)], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.done = new Promise((resolve) => child.on('exit', () => resolve(out)));
    return child;
  });
  return {
    async stop() {
      for (const child of children) child.kill('SIGTERM');
      return (await Promise.all(children.map((child) => child.done)))
        .map((text) => JSON.parse(text || '{"answered":0,"failures":["no report"]}'));
    },
  };
}

const facts = serverFacts();
const db = await ScratchDatabase.create(facts);
await db.root.query(
  `INSERT INTO varnel_call (called_at, desk, service_point, said, queue_number, vn, hn)
   SELECT called_at, desk, service_point, said, queue_number, vn, hn FROM \`${source}\`.varnel_call
   WHERE called_at >= CURDATE() - INTERVAL 30 DAY AND called_at < CURDATE() ORDER BY id`);
await db.root.query(
  `INSERT INTO ovst (vn, hn, vstdate, vsttime) SELECT vn, hn, vstdate, vsttime
   FROM \`${source}\`.ovst WHERE vstdate >= CURDATE() - INTERVAL 31 DAY AND vstdate < CURDATE()`);
// A bulk insert reserves ids ahead: the next call would come after a gap, and wait out the
// board's grace for it. The next id is the one after the copy's last.
await db.root.query('ALTER TABLE varnel_call AUTO_INCREMENT = 1');
const server = new StatsBoardServer(facts, db.name);
let browser;
let askers;

try {
  await server.start();
  browser = await launchBrowser();
  const page = await BoardPage.open(browser, server, `?points=${encodeURIComponent(point)}`);
  await page.waitFor('window.varnelBoard.connected');
  await page.value(`(() => {
    window.benchShownAt = {};
    new MutationObserver(() => {
      const at = performance.timeOrigin + performance.now();
      const row = document.querySelector('#history-list li');
      if (row && !(row.dataset.id in window.benchShownAt)) window.benchShownAt[row.dataset.id] = at;
    }).observe(document.getElementById('history-list'), { childList: true });
  })()`);
  askers = startAsking(`http://127.0.0.1:${server.statsPort}/stats`);
  await sleep(2000); // the statistics under way

  const visit = await db.addVisit({ fname: 'สมชาย', lname: 'ใจดี' });
  const committedAt = new Map();
  for (let i = 0; i < calls; i++) {
    const id = await db.addCall(visit, { point });
    committedAt.set(id, now());
    await sleep(200 + Math.random() * 200);
  }
  await page.waitShown(calls, { timeout: 30000 });
  const reports = await askers.stop();
  askers = null;
  const answered = reports.reduce((sum, report) => sum + report.answered, 0);
  const failures = reports.flatMap((report) => report.failures);
  const shownAt = await page.value('window.benchShownAt');
  const latencies = [...committedAt].map(([id, at]) => {
    if (!(id in shownAt)) throw new Error(`call ${id} was never shown`);
    return shownAt[id] - at;
  });
  if (failures.length) console.error(`statistics requests that failed: ${failures.join(', ')}`);
  console.log(`board_call_to_page_p50_during_stats_ms: ${percentile(latencies, 0.5).toFixed(1)}`);
  console.log(`board_call_to_page_p99_during_stats_ms: ${percentile(latencies, 0.99).toFixed(1)}`);
  console.log(`stats_requests_during_calls: ${answered}`);
} finally {
  await askers?.stop();
  await browser?.close();
  await server.dispose();
  await db.drop();
}
