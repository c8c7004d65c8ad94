// The board page while the board's database server is stopped and started again: on a MariaDB
// server of its own (the fault tests' one), so that nobody else's database goes away.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';

import { launchBrowser } from './support/browser.js';
import { BoardServer } from './support/board-server.js';
import { BoardPage, sleep } from './support/board-page.js';
import { ScratchDatabase, serverFacts } from './support/database.js';

const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const runDir = path.join(process.env.VARNEL_RUN_DIR || path.join(sourceDir, '.run'), 'faults');

function script(name, ...args) {
  execFileSync('bash', [path.join(sourceDir, 'scripts', name), ...args], {
    env: { ...process.env, VARNEL_RUN_DIR: runDir },
    stdio: ['ignore', 'ignore', 'inherit'],
    timeout: 120000,
  });
}

describe('the board page across a database restart', () => {
  let facts;
  let db;
  let browser;
  let server;
  let page;

  before(async () => {
    script('db-start');
    facts = serverFacts(path.join(runDir, 'mariadb/env'));
    db = await ScratchDatabase.create(facts);
    browser = await launchBrowser();
    server = new BoardServer(facts, db.name);
    await server.start();
  });

  after(async () => {
    await page?.close();
    await server?.dispose();
    await browser?.close();
    script('db-start', '--port', String(facts.port));
    await db?.reconnect();
    await db?.drop();
  });

  it('catches up every call, in order, none twice', async () => {
    page = await BoardPage.open(browser, server, '?points=ห้องตรวจ 1');
    await page.waitFor('window.varnelBoard.connected');
    const visit = await db.addVisit({ fname: 'สมศักดิ์', lname: 'ดวงดี' });

    const written = [];
    for (let i = 0; i < 4; i++) {
      written.push(await db.addCall(visit, { point: 'ห้องตรวจ 1' }));
      await sleep(100);
    }
    // The last one just before the stop: the board may not have read it yet.
    written.push(await db.addCall(visit, { point: 'ห้องตรวจ 1' }));
    script('db-stop');
    await sleep(2000);
    script('db-start', '--port', String(facts.port));
    await db.reconnect();
    for (let i = 0; i < 5; i++) {
      written.push(await db.addCall(visit, { point: 'ห้องตรวจ 1' }));
      await sleep(100);
    }

    await page.waitShown(written.length, { timeout: 30000 });
    await page.waitFor('window.varnelBoard.connected');
    await sleep(500);
    assert.deepEqual(await page.shown(), written);
    assert.deepEqual(page.problems, []);
  });
});
