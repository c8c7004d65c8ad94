// Everything a test starts, stopped in reverse order whatever happens.
import assert from 'node:assert/strict';

import { BoardServer } from './board-server.js';
import { BoardPage } from './board-page.js';

export class Scope {
  constructor(facts) {
    this.facts = facts;
    this.disposers = [];
  }
  add(disposer) {
    this.disposers.push(disposer);
  }
  async server(db, board) {
    const server = new BoardServer(this.facts, db.name, board);
    this.add(async () => {
      await server.dispose();
    });
    await server.start();
    return server;
  }
  async open(context, server, query) {
    const page = await BoardPage.open(context, server, query);
    this.add(async () => {
      // A page that broke the policy or threw has failed, whatever else it showed.
      assert.deepEqual(page.problems, []);
      await page.close();
    });
    return page;
  }
  async dispose() {
    for (const dispose of this.disposers.reverse()) await dispose();
  }
}

export async function withScope(facts, body) {
  const scope = new Scope(facts);
  try {
    await body(scope);
  } finally {
    await scope.dispose();
  }
}
