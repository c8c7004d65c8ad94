// The board page in headless Chromium against the real board server and a real MariaDB: what a
// hall sees when the desk calls, through restarts, with hostile names, and with speech.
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
const room1 = 'ห้องตรวจ 1';
const room2 = 'ห้องตรวจ 2';
const room10 = 'ห้องตรวจ 10';
const injection = 'ห้องฉีดยา';
const screenshots = path.join(buildDir(), 'screenshots', 'board-page');

const withScope = (body) => inScope(facts, body);

async function time(db, id) {
  const rows = await db.root.query(
    "SELECT DATE_FORMAT(called_at, '%H:%i') AS t FROM varnel_call WHERE id = ?", [id]);
  return rows[0].t;
}

describe('the board page', () => {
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

  it('shows a fresh screen the last eight calls, then each new call large with its point and time', () =>
    withScope(async (scope) => {
      const visit = await db.addVisit({ fname: 'สมชาย', lname: 'ใจดี', oqueue: 41 });
      const earlier = [];
      for (let i = 0; i < 10; i++) earlier.push(await db.addCall(visit, { point: room1 }));
      await db.addCall(visit, { point: room2 }); // another room's call is not on this screen

      const server = await scope.server(db);
      const page = await scope.open(browser, server, `?points=${room1}`);
      assert.deepEqual(await page.waitShown(8), earlier.slice(2));
      await page.waitFor('window.varnelBoard.connected');
      assert.deepEqual((await page.history()).map((row) => row.id), earlier.slice(2).reverse());
      assert.equal(await page.text('#points'), room1);

      const byNumber = await db.addCall(visit, { point: room1 });
      await page.waitFor(`window.varnelBoard.shown.includes(${byNumber})`);
      assert.deepEqual(await page.current(), {
        label: 'เชิญหมายเลข', main: '41', name: '', point: `ที่ ${room1}`, fresh: true,
      });
      const rows = await page.history();
      assert.equal(rows.length, 8);
      assert.deepEqual(rows[0], { id: byNumber, time: await time(db, byNumber), what: '41', where: room1 });
      assert.equal(await page.visible('#offline'), false);

      const byName = await db.addCall(visit, { point: room1, said: 'name' });
      await page.waitFor(`window.varnelBoard.shown.includes(${byName})`);
      assert.deepEqual(await page.current(), {
        label: 'เชิญคุณ', main: 'สมชาย จ.', name: 'คิว 41', point: `ที่ ${room1}`, fresh: true,
      });
      assert.deepEqual(await page.shown(), [...earlier.slice(2), byNumber, byName]);

      // Both screen sizes: nothing runs off the screen, and the pictures are kept to look at.
      for (const [width, height, layout] of [[1920, 1080, 'full'], [1280, 720, 'full'], [1280, 720, 'list']]) {
        if (layout === 'list') {
          await page.page.goto(`${server.url}/?points=${room1}&layout=list`);
          await page.waitShown(8);
        }
        await page.page.setViewportSize({ width, height });
        await sleep(300);
        const overflow = await page.value(`(() => {
          const out = [];
          const fits = (e) => { const r = e.getBoundingClientRect();
            return r.right <= innerWidth + 1 && r.bottom <= innerHeight + 1; };
          for (const e of document.querySelectorAll('#history-list li, #current, #top'))
            if (e.getClientRects().length && !fits(e)) out.push(e.id || e.dataset.id);
          return out;
        })()`);
        assert.deepEqual(overflow, [], `${width}x${height} ${layout}: off the screen`);
        await page.page.screenshot({ path: path.join(screenshots, `board-${layout}-${width}x${height}.png`) });
      }

    }));

  it('shows each screen only the calls of its own service points', () =>
    withScope(async (scope) => {
      const server = await scope.server(db);
      const [one, twoAndInjection, all] = [
        await scope.open(browser, server, `?points=${encodeURIComponent(room1)}`),
        await scope.open(browser, server, `?points=${encodeURIComponent(`${room2},${injection}`)}`),
        await scope.open(browser, server, '?layout=list'),
      ];
      const visit = await db.addVisit({ fname: 'มานี', lname: 'มีนา' });
      for (const page of [one, twoAndInjection, all]) await page.waitFor('window.varnelBoard.connected');
      const start = { one: await one.shown(), two: await twoAndInjection.shown(), all: await all.shown() };

      const expected = { one: [], two: [], all: [] };
      for (const point of [room1, room2, injection, room10, room1, injection, room2, room10]) {
        const id = await db.addCall(visit, { point });
        if (point === room1) expected.one.push(id);
        if (point === room2 || point === injection) expected.two.push(id);
        expected.all.push(id);
      }
      await all.waitShown(start.all.length + expected.all.length);
      await sleep(500); // anything wrongly sent would have come by now
      assert.deepEqual((await one.shown()).slice(start.one.length), expected.one);
      assert.deepEqual((await twoAndInjection.shown()).slice(start.two.length), expected.two);
      assert.deepEqual((await all.shown()).slice(start.all.length), expected.all);
    }));

  // What each [BOARD] names setting lets out: the page shows exactly what the server sent, and a
  // call by number shows no name at all.
  for (const [names, masked] of [['masked', 'สมหญิง ก.'], ['none', null], ['full', 'สมหญิง แก้วมณี']]) {
    it(`shows names as the server's names=${names} lets them out`, () =>
      withScope(async (scope) => {
        const server = await scope.server(db, { names });
        const page = await scope.open(browser, server, `?points=${injection}`);
        await page.waitFor('window.varnelBoard.connected');
        const visit = await db.addVisit({ pname: 'นาง', fname: 'สมหญิง', lname: 'แก้วมณี', oqueue: 7 });

        const byNumber = await db.addCall(visit, { point: injection });
        await page.waitFor(`window.varnelBoard.shown.includes(${byNumber})`);
        assert.deepEqual(await page.current(), {
          label: 'เชิญหมายเลข', main: '7', name: '', point: `ที่ ${injection}`, fresh: true,
        });

        const byName = await db.addCall(visit, { point: injection, said: 'name' });
        await page.waitFor(`window.varnelBoard.shown.includes(${byName})`);
        assert.deepEqual(await page.current(), masked
          ? { label: 'เชิญคุณ', main: masked, name: 'คิว 7', point: `ที่ ${injection}`, fresh: true }
          : { label: 'เชิญหมายเลข', main: '7', name: '', point: `ที่ ${injection}`, fresh: true });
        const text = await page.value('document.body.innerText');
        assert.equal(text.includes('แก้วมณี'), names === 'full', 'the last name in full');
        assert.equal(text.includes('นาง'), false, 'the title');
      }));
  }

  it('shows a name holding markup and quotes as text, and runs none of it', () =>
    withScope(async (scope) => {
      const fname = `<script>window.varnelPwned=1</script>"'`;
      const lname = `"'><img src=x onerror="window.varnelPwned=2">`;
      const server = await scope.server(db, { names: 'full' });
      const page = await scope.open(browser, server, `?points=${room2}`);
      const visit = await db.addVisit({ fname, lname, oqueue: 93 });
      const byNumber = await db.addCall(visit, { point: room2 });
      const byName = await db.addCall(visit, { point: room2, said: 'name' });
      await page.waitFor(`window.varnelBoard.shown.includes(${byName})`);
      assert.ok(await page.value(`window.varnelBoard.shown.includes(${byNumber})`));

      assert.equal((await page.current()).main, `${fname} ${lname}`);
      assert.equal((await page.history())[0].what, `${fname} ${lname}`);
      assert.equal(await page.value('document.body.innerText.includes("<script>window.varnelPwned=1</script>")'), true);
      assert.equal(await page.value('typeof window.varnelPwned'), 'undefined');
      assert.equal(await page.value("document.querySelectorAll('main script, main img').length"), 0);
    }));

  it('catches up every call written while the board server restarts, in order, none twice', () =>
    withScope(async (scope) => {
      const server = await scope.server(db);
      const page = await scope.open(browser, server, `?points=${room10}`);
      await page.waitFor('window.varnelBoard.connected');
      const before = await page.shown();
      const visit = await db.addVisit({ fname: 'ประเสริฐ', lname: 'ศรีสุข' });

      const written = [];
      const writer = (async () => {
        for (let i = 0; i < 30; i++) {
          written.push(await db.addCall(visit, { point: room10 }));
          await sleep(60);
        }
      })();
      await sleep(600);
      await server.stop();
      const stoppedAt = Date.now();
      await page.waitFor('window.varnelBoard.connected === false', { timeout: 3000, what: 'the page to notice' });
      assert.ok(await page.visible('#offline'), 'the banner is up');
      assert.ok(Date.now() - stoppedAt < 3000);
      await sleep(700);
      await server.start();
      await writer;

      await page.waitShown(before.length + written.length, { timeout: 15000 });
      await page.waitFor('window.varnelBoard.connected');
      await sleep(500);
      assert.deepEqual((await page.shown()).slice(before.length), written);
      assert.equal(await page.visible('#offline'), false);
    }));

  it('puts up the banner within 3 s of a server gone silent, and takes it down after catching up', () =>
    withScope(async (scope) => {
      const server = await scope.server(db);
      const page = await scope.open(browser, server, `?points=${room2}`);
      await page.waitFor('window.varnelBoard.connected');
      const before = await page.shown();
      const visit = await db.addVisit({ fname: 'วิไล', lname: 'รักษ์ดี' });
      const first = await db.addCall(visit, { point: room2 });
      await page.waitFor(`window.varnelBoard.shown.includes(${first})`);

      // Stopped, not ended: the connection stays open and only the pings stop.
      server.child.kill('SIGSTOP');
      scope.add(() => server.child?.kill('SIGCONT'));
      const stoppedAt = Date.now();
      await page.waitFor('window.varnelBoard.connected === false', { timeout: 3500, what: 'the banner' });
      const noticedAfter = Date.now() - stoppedAt;
      assert.ok(noticedAfter <= 3000, `the banner took ${noticedAfter} ms`);
      assert.ok(await page.visible('#offline'));
      const meanwhile = [await db.addCall(visit, { point: room2 }), await db.addCall(visit, { point: room2 })];
      await sleep(3000); // the page gives up on the silent stream and asks again from where it stands
      server.child.kill('SIGCONT');

      await page.waitFor('window.varnelBoard.connected', { timeout: 10000 });
      await page.waitShown(before.length + 3);
      await sleep(500);
      assert.equal(await page.visible('#offline'), false);
      assert.deepEqual((await page.shown()).slice(before.length), [first, ...meanwhile]);
    }));

  it('says each spoken call whole, chime then sentence as often as set, one call after another', () =>
    withScope(async (scope) => {
      const server = await scope.server(db, { speak: 1, repeat: 2 });
      const visit = await db.addVisit({ fname: 'สุดา', lname: 'ทองดี', oqueue: 12 });
      // Called two minutes ago: shown at catch-up, not said.
      const old = Number((await db.root.query(
        `INSERT INTO varnel_call (called_at, desk, service_point, said, queue_number, vn, hn)
         VALUES (NOW(3) - INTERVAL 2 MINUTE, 'desk-1', ?, 'number', '12', ?, ?)`,
        ['ห้องยา', visit.vn, visit.hn])).insertId);
      const page = await scope.open(browser, server, '?points=ห้องยา');
      await page.waitFor(`window.varnelBoard.shown.includes(${old})`);
      const first = await db.addCall(visit, { point: 'ห้องยา' });
      const second = await db.addCall(visit, { point: 'ห้องยา', said: 'name' });

      await page.waitFor('window.varnelBoard.played.length >= 6', { timeout: 60000 });
      await sleep(500);
      const whole = (id) => [
        { id, what: 'chime', n: 1 }, { id, what: 'speech', n: 1 }, { id, what: 'speech', n: 2 },
      ];
      assert.deepEqual((await page.record()).played, [...whole(first), ...whole(second)]);
    }));
});

describe('the board page where the browser blocks sound', () => {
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

  it('asks for one tap, then says the waiting calls in order', () =>
    withScope(async (scope) => {
      const server = await scope.server(db, { speak: 1 });
      const page = await scope.open(browser, server, '');
      await page.waitFor('window.varnelBoard.connected');
      const visit = await db.addVisit({ fname: 'อรุณ', lname: 'แสงทอง', oqueue: 3 });
      const first = await db.addCall(visit, { point: room1 });
      await page.waitFor("!document.getElementById('unmute').hidden", { what: 'the overlay' });
      assert.equal((await page.text('#unmute-button')), 'แตะเพื่อเปิดเสียง');
      const second = await db.addCall(visit, { point: room2 });
      await page.waitFor(`window.varnelBoard.shown.includes(${second})`);
      assert.deepEqual((await page.record()).played, []);

      await page.page.click('#unmute-button');
      await page.waitFor('window.varnelBoard.played.length >= 4', { timeout: 60000 });
      assert.deepEqual((await page.record()).played, [
        { id: first, what: 'chime', n: 1 }, { id: first, what: 'speech', n: 1 },
        { id: second, what: 'chime', n: 1 }, { id: second, what: 'speech', n: 1 },
      ]);
      assert.equal(await page.visible('#unmute'), false);
    }));
});
