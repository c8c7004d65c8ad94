// The board page on a hard day, in headless Chromium against the real board server and MariaDB:
// sounds that fail and come back, a kiosk whose clock is far off, a desk's backlog written late,
// a hall that never taps the screen, and long service points on both screen sizes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launchBrowser } from './support/browser.js';
import { buildDir } from './support/board-server.js';
import { sleep } from './support/board-page.js';
import { withScope as inScope } from './support/scope.js';
import { ScratchDatabase, serverFacts } from './support/database.js';

const facts = serverFacts();
const screenshots = path.join(buildDir(), 'screenshots', 'board-page');
const withScope = (body) => inScope(facts, body);

// Answers the page's requests for call sounds from a plan per call id: 503, 'fail' (the network
// fails) or 'pass', one answer per request, the last one held; ids without a plan pass.
async function planSounds(page, plans) {
  const requests = new Map(); // id -> times of its requests
  page.cdp.on('Fetch.requestPaused', async ({ requestId, request }) => {
    const id = Number(/\/audio\/(\d+)\.wav/.exec(request.url)?.[1]);
    const tries = requests.get(id) ?? [];
    tries.push(Date.now());
    requests.set(id, tries);
    const plan = plans.get(id) ?? ['pass'];
    const answer = plan[Math.min(tries.length, plan.length) - 1];
    try {
      if (answer === 503) {
        await page.cdp.send('Fetch.fulfillRequest', {
          requestId, responseCode: 503, responseHeaders: [{ name: 'Content-Type', value: 'text/plain' }],
          body: Buffer.from('busy\n').toString('base64'),
        });
      } else if (answer === 'fail') {
        await page.cdp.send('Fetch.failRequest', { requestId, errorReason: 'ConnectionReset' });
      } else {
        await page.cdp.send('Fetch.continueRequest', { requestId });
      }
    } catch {
      // the page moved on from this request
    }
  });
  await page.cdp.send('Fetch.enable', { patterns: [{ urlPattern: '*/audio/*' }] });
  return requests;
}

// The cells and lines of the screen whose text does not fit its box.
const cutTexts = `[...document.querySelectorAll('#history-list span, #current > p, #points')]
  .filter((e) => e.getClientRects().length && e.scrollWidth > e.clientWidth)
  .map((e) => (e.id || e.className) + ': ' + e.textContent)`;
// History texts shrunk to under half the size of the row's time, which is never shrunk: fitted,
// but too small to read from the waiting room's chairs.
const tinyTexts = `[...document.querySelectorAll('#history-list li')].flatMap((row) => {
  const size = (e) => parseFloat(getComputedStyle(e).fontSize);
  const time = size(row.querySelector('.time'));
  return [...row.querySelectorAll('span')].filter((e) => size(e) < time / 2)
    .map((e) => e.className + ': ' + e.textContent + ' at ' + size(e).toFixed(1) + 'px');
})`;

describe('the board page on a hard day', () => {
  let browser;
  let db;

  before(async () => {
    fs.mkdirSync(screenshots, { recursive: true });
    browser = await launchBrowser({ autoplay: true });
    db = await ScratchDatabase.create(facts);
  });

  after(async () => {
    await db?.drop();
    await browser?.close();
  });

  it('tries a failed sound again, and records the one it gives up on and goes on', () =>
    withScope(async (scope) => {
      const point = 'ห้องยา 2';
      const server = await scope.server(db, { speak: 1 });
      const page = await scope.open(browser, server, `?points=${point}`);
      await page.waitFor('window.varnelBoard.connected');
      const visit = await db.addVisit({ fname: 'จันทร์เพ็ญ', lname: 'ศรีสวัสดิ์', oqueue: 15 });
      const ids = [];
      for (let i = 0; i < 4; i++) ids.push(await db.addCall(visit, { point }));
      const [twice503, networkOnce, always503, fine] = ids;
      const requests = await planSounds(page, new Map([
        [twice503, [503, 503, 'pass']],
        [networkOnce, ['fail', 'pass']],
        [always503, [503]],
      ]));

      await page.waitFor(`window.varnelBoard.played.some((p) => p.id === ${fine} && p.what === 'speech')`,
        { timeout: 60000, what: 'the last call said' });
      const record = await page.record();
      assert.deepEqual(record.played, [
        { id: twice503, what: 'chime', n: 1 }, { id: twice503, what: 'speech', n: 1 },
        { id: networkOnce, what: 'chime', n: 1 }, { id: networkOnce, what: 'speech', n: 1 },
        { id: always503, what: 'chime', n: 1 },
        { id: fine, what: 'chime', n: 1 }, { id: fine, what: 'speech', n: 1 },
      ]);
      assert.deepEqual(record.failed, [{ id: always503, what: 'speech', n: 1 }]);
      assert.equal(requests.get(twice503).length, 3);
      assert.equal(requests.get(networkOnce).length, 2);
      const given = requests.get(always503);
      assert.ok(given.length >= 3 && given.length <= 5, `${given.length} tries`);
      const span = given.at(-1) - given[0];
      assert.ok(span >= 2000 && span <= 6000, `tried for ${span} ms`);
    }));

  it("keeps its calls through its own midnight: the day is the server's", () =>
    withScope(async (scope) => {
      const point = 'ห้องตรวจ 7';
      const server = await scope.server(db);
      const visit = await db.addVisit({ fname: 'บุญมี', lname: 'มากมาย', oqueue: 27 });
      const ids = [await db.addCall(visit, { point }), await db.addCall(visit, { point })];
      const page = await scope.open(browser, server, `?points=${point}`);
      await page.waitShown(2);
      await page.waitFor('window.varnelBoard.connected');

      // The kiosk's time zone is set wrong: its own date moves on, the server's does not.
      const pageDay = await page.value('new Date().toDateString()');
      const zone = new Date().getUTCHours() < 12 ? 'Etc/GMT+12' : 'Etc/GMT-14';
      await page.cdp.send('Emulation.setTimezoneOverride', { timezoneId: zone });
      assert.notEqual(await page.value('new Date().toDateString()'), pageDay);
      await sleep(1500); // several pings and watch rounds
      assert.deepEqual((await page.history()).map((row) => row.id), [...ids].reverse());
      assert.equal((await page.current()).main, '27');

      const next = await db.addCall(visit, { point });
      await page.waitFor(`window.varnelBoard.shown.includes(${next})`);
      assert.deepEqual((await page.history()).map((row) => row.id), [next, ...[...ids].reverse()]);
    }));

  it('keeps the newest call large: a call written late goes into the history at its time', () =>
    withScope(async (scope) => {
      const point = 'ห้องตรวจ 5';
      const server = await scope.server(db);
      let queue = 100;
      const call = async (options) => {
        queue += 1;
        const visit = await db.addVisit({ fname: 'ทดสอบ', lname: 'ลำดับ', oqueue: queue });
        return { id: await db.addCall(visit, { point, ...options }), number: String(queue) };
      };
      const earlier = [];
      for (let i = 0; i < 8; i++) earlier.push(await call({ ago: 480 - i * 30 })); // 8 to 4.5 minutes ago
      const page = await scope.open(browser, server, `?points=${point}`);
      await page.waitShown(8);
      const newest = await call({});
      await page.waitFor(`window.varnelBoard.shown.includes(${newest.id})`);

      // A desk's backlog: one called a minute ago, one called before everything on the screen.
      const late = await call({ ago: 60 });
      const older = await call({ ago: 900 });
      await page.waitFor(`window.varnelBoard.shown.includes(${older.id})`);
      assert.equal((await page.current()).main, newest.number);
      const rows = await page.history();
      assert.deepEqual(rows.map((row) => row.id),
        [newest.id, late.id, ...earlier.slice(2).reverse().map((c) => c.id)]);
      assert.deepEqual(rows.map((row) => row.time), [...rows.map((row) => row.time)].sort().reverse());
      assert.equal(await page.value("document.querySelector('#history-list li.newest').dataset.id"),
        String(newest.id));
    }));

  it('fits long service points and masked names on both screen sizes, neither cut off nor too small to read', () =>
    withScope(async (scope) => {
      const medicine = 'จุดซักประวัติผู้ป่วยนอก อายุรกรรม';
      const surgery = 'จุดซักประวัติผู้ป่วยนอก ศัลยกรรม';
      const server = await scope.server(db, { names: 'masked' });
      const names = [['ประเสริฐศักดิ์', 'วงศ์สวัสดิ์'], ['สมศักดิ์ศรี', 'เจริญรุ่งเรือง'],
        ['กัญญารัตน์', 'ทองประเสริฐ'], ['ณัฐพงศ์', 'ศรีสุวรรณ']];
      for (let i = 0; i < 8; i++) {
        const [fname, lname] = names[i % names.length];
        const visit = await db.addVisit({ fname, lname, oqueue: 1000 + i });
        await db.addCall(visit, { point: i % 2 ? surgery : medicine, said: i % 3 ? 'name' : 'number' });
      }
      for (const [name, query] of [
        ['two-points', `?points=${medicine},${surgery}`],
        ['one-point', `?points=${medicine}`],
        ['two-points-list', `?points=${medicine},${surgery}&layout=list`],
      ]) {
        const page = await scope.open(browser, server, query);
        await page.waitShown(name === 'one-point' ? 4 : 8);
        for (const [width, height] of [[1920, 1080], [1280, 720]]) {
          await page.page.setViewportSize({ width, height });
          await sleep(300);
          assert.deepEqual(await page.value(cutTexts), [], `${name} at ${width}x${height}: cut off`);
          assert.deepEqual(await page.value(tinyTexts), [], `${name} at ${width}x${height}: too small`);
          await page.page.screenshot({ path: path.join(screenshots, `hard-day-${name}-${width}x${height}.png`) });
        }
      }
    }));
});

describe('the board page where the browser blocks sound, on a busy day', () => {
  let browser;
  let db;

  before(async () => {
    browser = await launchBrowser({ autoplay: false });
    db = await ScratchDatabase.create(facts);
  });

  after(async () => {
    await db?.drop();
    await browser?.close();
  });

  it('keeps only the newest few calls waiting to be said, and says them after the tap', () =>
    withScope(async (scope) => {
      const point = 'ห้องตรวจ 6';
      const server = await scope.server(db, { speak: 1 });
      const page = await scope.open(browser, server, `?points=${point}`);
      await page.waitFor('window.varnelBoard.connected');
      const visit = await db.addVisit({ fname: 'อำนาจ', lname: 'ใจเย็น', oqueue: 8 });
      const ids = [];
      for (let i = 0; i < 12; i++) ids.push(await db.addCall(visit, { point }));
      await page.waitFor(`window.varnelBoard.shown.includes(${ids.at(-1)})`);
      await page.waitFor("!document.getElementById('unmute').hidden", { what: 'the overlay' });
      await sleep(300);

      const { waiting, dropped } = await page.record();

      await page.page.click('#unmute-button');
      await page.waitFor('window.varnelBoard.played.length >= 2', { timeout: 30000 });
      const played = (await page.record()).played.slice(0, 2);
      assert.notEqual(played[0].id, ids[0], 'the oldest call said first');
      assert.ok(waiting.length >= 1 && waiting.length <= 5, `${waiting.length} calls waiting`);
      assert.deepEqual(waiting, ids.slice(-waiting.length), 'the newest wait');
      assert.deepEqual(dropped.map((d) => d.id), ids.slice(0, -waiting.length), 'the oldest dropped');
      assert.deepEqual(played, [
        { id: waiting[0], what: 'chime', n: 1 }, { id: waiting[0], what: 'speech', n: 1 },
      ]);
    }));
});
