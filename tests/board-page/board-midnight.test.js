// The board page across the server's midnight: the database's global time zone is set so that its
// clock reads five to midnight, then three past, and the board server reads the log in each. On
// the fault tests' MariaDB server, as the time zone is the whole server's.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';

import { launchBrowser } from './support/browser.js';
import { sleep } from './support/board-page.js';
import { withScope } from './support/scope.js';
import { ScratchDatabase, serverFacts } from './support/database.js';

const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const runDir = path.join(process.env.VARNEL_RUN_DIR || path.join(sourceDir, '.run'), 'faults');

// An offset of MariaDB's time_zone ('-12:59' to '+13:00') from minutes.
function offset(minutes) {
  const sign = minutes < 0 ? '-' : '+';
  const abs = Math.abs(minutes);
  return `${sign}${String(Math.floor(abs / 60)).padStart(2, '0')}:${String(abs % 60).padStart(2, '0')}`;
}

describe('the board page at the server\'s midnight', () => {
  let facts;
  let db;
  let browser;
  let zoneBefore;

  before(async () => {
    execFileSync('bash', [path.join(sourceDir, 'scripts', 'db-start')], {
      env: { ...process.env, VARNEL_RUN_DIR: runDir },
      stdio: ['ignore', 'ignore', 'inherit'],
      timeout: 120000,
    });
    facts = serverFacts(path.join(runDir, 'mariadb/env'));
    db = await ScratchDatabase.create(facts);
    browser = await launchBrowser();
    zoneBefore = (await db.root.query('SELECT @@global.time_zone AS zone'))[0].zone;
  });

  after(async () => {
    if (zoneBefore) await db.root.query('SET GLOBAL time_zone = ?', [zoneBefore]);
    await db?.drop();
    await browser?.close();
  });

  it('drops the calls before the new day\'s keep_since and keeps those of the last ten minutes', () =>
    withScope(facts, async (scope) => {
      const point = 'ห้องตรวจ 3';
      // Three past midnight in the second zone; eight minutes earlier, 23:55, in the first. Not
      // in a minute's last seconds, so that the test runs within the minutes it reckons with.
      const utc = async () => (await db.root.query(
        'SELECT HOUR(UTC_TIMESTAMP()) * 60 + MINUTE(UTC_TIMESTAMP()) AS minutes,' +
        ' SECOND(UTC_TIMESTAMP()) AS seconds'))[0];
      let { minutes, seconds } = await utc();
      if (Number(seconds) > 40) {
        await sleep((61 - Number(seconds)) * 1000);
        ({ minutes } = await utc());
      }
      let after = (((3 - Number(minutes)) % 1440) + 1440) % 1440;
      if (after > 780) after -= 1440;
      const [evening, night] = [offset(after - 8), offset(after)];

      await db.root.query('SET GLOBAL time_zone = ?', [evening]);
      await db.root.query('SET time_zone = ?', [evening]);
      const [{ day, clock }] = await db.root.query(
        "SELECT DATE_FORMAT(CURDATE(), '%Y-%m-%d') AS day, DATE_FORMAT(NOW(), '%H:%i') AS clock");
      assert.equal(clock, '23:55');
      const visit = await db.addVisit({ fname: 'ราตรี', lname: 'เที่ยงคืน', oqueue: 66 });
      const beforeKept = await db.addCall(visit, { point, calledAt: `${day} 23:50:00` });
      const lastMinutes = await db.addCall(visit, { point, calledAt: `${day} 23:55:00` });

      const server = await scope.server(db);
      const page = await scope.open(browser, server, `?points=${point}`);
      await page.waitShown(2);
      assert.deepEqual((await page.history()).map((row) => row.id), [lastMinutes, beforeKept]);

      // Midnight passes for the board's database session: it reads the log anew after a restart.
      await db.root.query('SET GLOBAL time_zone = ?', [night]);
      await server.restart();
      await page.waitFor(`document.querySelectorAll('#history-list li').length === 1`,
        { what: 'the call before keep_since dropped' });
      await sleep(1500);
      assert.deepEqual((await page.history()).map((row) => row.id), [lastMinutes]);
      assert.equal((await page.current()).main, '66');
    }));
});
