// The statistics page in headless Chromium against the board server's statistics listener and a
// real MariaDB: the tables and charts drawn in Thai, the range and points kept in the address,
// today read again each minute, the server's refusals and its absence said, and the A4 print.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';

import { launchBrowser } from './support/browser.js';
import { BoardServer, buildDir } from './support/board-server.js';
import { ScratchDatabase, serverFacts } from './support/database.js';

const facts = serverFacts();
const room1 = 'ห้องตรวจ 1';
const pharmacy = 'ห้องจ่ายยา';
// A comma, quotes and markup: shown as text, never taken for HTML.
const awkward = 'ห้องฉีดยา "ใน", <img src=x onerror=alert(1)>';
const screenshots = path.join(buildDir(), 'screenshots', 'stats-page');
// Until the board server's statistics are in this tree, the page has no server to test against.
const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const statisticsBuilt = fs.readdirSync(path.join(sourceDir, 'src/board'))
  .some((name) => /^Stats.*\.cpp$/.test(name));

// Polled from here: a page whose clock is held runs none of its own timers.
const wait = async (page, expression, what, timeout = 10000) => {
  const deadline = Date.now() + timeout;
  while (!(await page.evaluate(expression))) {
    if (Date.now() > deadline) {
      throw new Error(`waited for ${what}; the page recorded ${JSON.stringify(
        await page.evaluate(() => ({ ...window.varnelStats, data: undefined })))}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
};

const loaded = (page, loads) => wait(page, `window.varnelStats.loads >= ${loads}`, `${loads} loads`);

// The table as shown: each row's cells' text.
const tableRows = (page) => page.$$eval('#points-rows tr',
  (rows) => rows.map((row) => [...row.children].map((cell) => cell.textContent)));

// Per chart: its labels, its datasets' names, and how many of its pixels are painted.
const chartsDrawn = (page) => page.evaluate(() => Object.fromEntries(
  [...document.querySelectorAll('canvas')].map((canvas) => {
    const chart = window.Chart.getChart(canvas);
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let painted = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) painted += 1;
    return [canvas.id, {
      labels: chart.data.labels, datasets: chart.data.datasets.map((set) => set.label), painted,
    }];
  })));

describe('the statistics page', () => {
  let browser;
  let db;
  let server;
  let days; // 'YYYY-MM-DD' by days ago: 0 is today
  let notServed = '';

  before(async () => {
    fs.mkdirSync(screenshots, { recursive: true });
    db = await ScratchDatabase.create(facts);
    const rows = await db.root.query(`SELECT DATE_FORMAT(CURDATE(), '%Y-%m-%d') AS d0,
      DATE_FORMAT(CURDATE() - INTERVAL 1 DAY, '%Y-%m-%d') AS d1,
      DATE_FORMAT(CURDATE() - INTERVAL 2 DAY, '%Y-%m-%d') AS d2`);
    days = [rows[0].d0, rows[0].d1, rows[0].d2];

    // Two past days: visits at one, two and three points, a recall, two desks.
    const calls = [
      [2, '08:00:00', [['08:25:00', room1, 'desk-1'], ['09:10:00', pharmacy, 'ยา-1']]],
      [2, '08:05:00', [['08:40:00', room1, 'desk-2'], ['08:50:00', room1, 'desk-2'],
        ['09:30:00', awkward, 'desk-1'], ['10:05:00', pharmacy, 'ยา-1']]],
      [2, '09:15:00', [['10:20:00', room1, 'desk-1']]],
      [1, '07:50:00', [['08:10:00', room1, 'desk-1'], ['08:30:00', awkward, 'desk-2']]],
      [1, '10:00:00', [['11:45:00', pharmacy, 'ยา-1']]],
    ];
    for (const [daysAgo, time, visitCalls] of calls) {
      const visit = await db.addVisit({ fname: 'ทดสอบ', lname: 'สถิติ', daysAgo, time });
      for (const [at, point, desk] of visitCalls) {
        await db.addCall(visit, { point, desk, calledAt: `${days[daysAgo]} ${at}` });
      }
    }
    // Today: one visit called a minute after it registered.
    const today = await db.addVisit({ fname: 'วันนี้', lname: 'สถิติ' });
    await db.addCall(today, { point: room1, desk: 'desk-1' });

    server = new BoardServer(facts, db.name, {}, { stats: true });
    try {
      await server.start();
      const response = await fetch(`${server.statsUrl}/stats/data.json`);
      if (response.status !== 200) notServed = `/stats/data.json answered ${response.status}`;
    } catch (error) {
      notServed = `nothing listens for [STATS]: ${error.message.split('\n')[0]}`;
    }
    if (notServed) {
      assert.ok(!statisticsBuilt, `varnel-board does not serve the statistics: ${notServed}`);
      notServed = `this varnel-board does not serve the statistics yet: ${notServed}`;
      return;
    }
    browser = await launchBrowser();
  });

  after(async () => {
    await server?.dispose();
    await db?.drop();
    await browser?.close();
  });

  // A page on the statistics listener; fails the test when it broke the policy or threw.
  const withPage = async (t, query, body, { clock = false } = {}) => {
    if (notServed) {
      t.skip(notServed);
      return;
    }
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
    page.on('console', (message) => {
      if (/Content Security Policy/i.test(message.text())) problems.push(message.text());
    });
    try {
      if (clock) await page.clock.install();
      await page.goto(`${server.statsUrl}/stats${query}`);
      await body(page);
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  };

  const data = async (query) => (await fetch(`${server.statsUrl}/stats/data.json${query}`)).json();

  it('draws the table and the four charts of a range in Thai, and prints it on A4', (t) => {
    const query = `?from=${days[2]}&to=${days[1]}`;
    return withPage(t, query, async (page) => {
      await loaded(page, 1);
      const figures = await data(query);

      // The table says what the server counted, a row per point in its order, the awkward
      // name as plain text.
      const rows = await tableRows(page);
      assert.deepEqual(rows.map((row) => row[0]), figures.per_point.map((p) => p.service_point));
      assert.ok(rows.some((row) => row[0] === awkward));
      const shown = (value) => (value === null ? '–' : value.toFixed(1));
      assert.deepEqual(rows.map((row) => [row[1], row[2], row[3], row[5], row[6]]),
        figures.per_point.map((p) => [String(p.visits), String(p.calls), String(p.recalls),
          shown(p.wait.median), shown(p.wait.p90)]));
      assert.equal(await page.textContent('#h-calls'), String(figures.hospital.calls));
      assert.equal(await page.$$eval('img', (images) => images.length), 0);

      const heads = await page.$$eval('thead th', (cells) => cells.map((cell) => cell.textContent));
      for (const label of ['จุดบริการ', 'มัธยฐาน', 'เรียกซ้ำ', 'ภายใน 30 นาที']) {
        assert.ok(heads.includes(label), `${label} in ${heads}`);
      }
      assert.match(await page.textContent('#heading-range'), /^ช่วงวันที่ .+ – .+$/);
      assert.equal(await page.textContent('#heading-points'), 'จุดบริการ: ทุกจุด');

      // Drawn, with the board's Thai font, each with what it is about.
      assert.equal(await page.evaluate(() => document.fonts.check('14px BoardThai', 'ก')), true);
      const charts = await chartsDrawn(page);
      for (const [id, chart] of Object.entries(charts)) {
        assert.ok(chart.painted > 1000, `${id} is blank`);
      }
      const points = figures.per_point.map((p) => p.service_point);
      assert.deepEqual(charts['chart-points'].labels, points);
      assert.deepEqual(charts['chart-points'].datasets, ['มัธยฐาน', 'เปอร์เซ็นไทล์ที่ 90']);
      assert.deepEqual(new Set(charts['chart-desks'].datasets), new Set(['desk-1', 'desk-2', 'ยา-1']));
      assert.ok(charts['chart-hours'].labels.includes('08:00'));
      assert.equal(charts['chart-daily'].labels.length, 2);

      await page.screenshot({ path: path.join(screenshots, 'range-1920x1080.png'), fullPage: true });

      // On paper: no controls, the range and the points in the heading, charts within the page.
      await page.emulateMedia({ media: 'print' });
      assert.equal(await page.isVisible('#controls'), false);
      assert.equal(await page.isVisible('#heading-range'), true);
      const widest = await page.$$eval('canvas', (canvases) =>
        Math.max(...canvases.map((canvas) => canvas.getBoundingClientRect().width)));
      assert.ok(widest <= 700, `a chart ${widest} px wide runs off A4`);
      await page.emulateMedia({ media: null });
      const pdf = path.join(screenshots, 'range-a4.pdf');
      await page.pdf({ path: pdf, format: 'A4', printBackground: true, preferCSSPageSize: true });
      try {
        execFileSync('pdftoppm', ['-r', '80', '-png', pdf, path.join(screenshots, 'range-a4')]);
      } catch {
        // pictures to look at only: without poppler the PDF is still there
      }
    });
  });

  it('keeps the range and the points in the address, and reads today again each minute', (t) =>
    withPage(t, '', async (page) => {
      await loaded(page, 1);
      assert.equal(await page.evaluate(() => location.search), '');
      // Today in the Thai calendar: the Buddhist year.
      const year = Number(days[0].slice(0, 4)) + 543;
      assert.match(await page.textContent('#heading-range'), new RegExp(`^วันที่ .* ${year}$`));
      const before = await page.evaluate(() => window.varnelStats.data.hospital.calls);

      // A call made now is on the page a minute later, without a touch.
      const visit = await db.addVisit({ fname: 'ใหม่', lname: 'สถิติ' });
      await db.addCall(visit, { point: pharmacy, desk: 'ยา-1' });
      await page.clock.runFor(61000);
      await loaded(page, 2);
      assert.equal(await page.textContent('#h-calls'), String(before + 1));

      // Yesterday: in the address, and no longer refreshed.
      await page.click('[data-range="yesterday"]');
      await wait(page, `window.varnelStats.data.from === '${days[1]}'`, 'yesterday');
      assert.equal(await page.evaluate(() => location.search), `?from=${days[1]}&to=${days[1]}`);
      assert.equal(await page.evaluate(() => window.varnelStats.refreshScheduled), false);

      // Two points chosen, one with a comma and quotes: their rows alone, and a reload shows
      // the same.
      const box = (name) => `#point-choices input[value=${JSON.stringify(name)}]`;
      await page.check(box(pharmacy));
      await wait(page, 'window.varnelStats.data.points.length === 1', 'one point');
      await page.check(box(awkward));
      await wait(page, 'window.varnelStats.data.points.length === 2', 'two points');
      assert.deepEqual((await tableRows(page)).map((row) => row[0]).sort(), [awkward, pharmacy].sort());
      const address = await page.evaluate(() => location.search);
      await page.reload();
      await loaded(page, 1);
      assert.deepEqual((await tableRows(page)).map((row) => row[0]).sort(), [awkward, pharmacy].sort());
      assert.equal(await page.isChecked(box(awkward)), true);
      assert.equal(await page.isChecked(box(pharmacy)), true);
      assert.equal(await page.isChecked('#all-points'), false);
      assert.match(await page.textContent('#heading-points'), /^จุดบริการ: .+ · .+$/);

      // This month, then back: the browser's own history walks the choices.
      await page.click('[data-range="month"]');
      await wait(page, `window.varnelStats.data.from === '${days[0].slice(0, 8)}01'`, 'this month');
      assert.equal(new URLSearchParams(await page.evaluate(() => location.search)).get('points'),
        new URLSearchParams(address).get('points'));
      await page.goBack();
      await wait(page, `window.varnelStats.data.from === '${days[1]}'`, 'yesterday again');
    }, { clock: true }));

  it('says what the server refused, and that it cannot be reached, then recovers', async (t) => {
    await withPage(t, '?from=2026-02-30', async (page) => {
      await wait(page, 'window.varnelStats.error', 'an error');
      const refused = await fetch(`${server.statsUrl}/stats/data.json?from=2026-02-30`);
      assert.equal(refused.status, 400);
      const message = await page.textContent('#message');
      assert.ok(message.includes((await refused.text()).trim()), message);
      assert.equal(await page.isVisible('#content'), false);
    });

    await withPage(t, '', async (page) => {
      await loaded(page, 1);
      await server.stop();
      await page.clock.runFor(61000);
      await wait(page, 'window.varnelStats.error', 'the outage said');
      assert.match(await page.textContent('#message'), /ติดต่อเครื่องแม่ข่ายสถิติไม่ได้/);
      assert.equal(await page.isVisible('#content'), true); // the last figures stay
      await server.start();
      await page.clock.runFor(61000);
      await loaded(page, 2);
      assert.equal(await page.isVisible('#message'), false);
    }, { clock: true });
  });
});
