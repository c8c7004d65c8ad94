// One board page in a browser tab. The page is read through the DevTools protocol without a
// user gesture (Playwright's own evaluate counts as one, which would unlock sound and hide
// what the browser does to a kiosk nobody touched).
export class BoardPage {
  constructor(page, cdp, problems) {
    this.page = page;
    this.cdp = cdp;
    this.problems = problems;
  }

  static async open(context, server, query = '') {
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
    page.on('console', (message) => {
      if (/Content Security Policy/i.test(message.text())) problems.push(message.text());
    });
    const cdp = await context.newCDPSession(page);
    await page.goto(`${server.url}/${query}`);
    return new BoardPage(page, cdp, problems);
  }

  async value(expression) {
    const reply = await this.cdp.send('Runtime.evaluate',
      { expression, returnByValue: true, awaitPromise: true });
    if (reply.exceptionDetails) {
      throw new Error(`${expression}: ${reply.exceptionDetails.exception?.description ?? reply.exceptionDetails.text}`);
    }
    return reply.result.value;
  }

  record() {
    return this.value('window.varnelBoard');
  }

  shown() {
    return this.value('window.varnelBoard.shown');
  }

  text(selector) {
    return this.value(`document.querySelector(${JSON.stringify(selector)}).textContent`);
  }

  visible(selector) {
    return this.value(`(() => {
      const element = document.querySelector(${JSON.stringify(selector)});
      return !!element && element.getClientRects().length > 0;
    })()`);
  }

  // The history rows, newest first: {id, time, what, where}.
  history() {
    return this.value(`[...document.querySelectorAll('#history-list li')].map((row) => ({
      id: Number(row.dataset.id),
      time: row.querySelector('.time').textContent,
      what: row.querySelector('.what').textContent,
      where: row.querySelector('.where').textContent,
    }))`);
  }

  current() {
    return this.value(`({
      label: document.getElementById('current-label').textContent,
      main: document.getElementById('current-main').textContent,
      name: document.getElementById('current-name').textContent,
      point: document.getElementById('current-point').textContent,
      fresh: document.getElementById('current').classList.contains('fresh'),
    })`);
  }

  // Polls a page expression until it is truthy; fails with what the page recorded.
  async waitFor(expression, { timeout = 10000, what = expression } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const result = await this.value(expression);
      if (result) return result;
      if (Date.now() > deadline) {
        throw new Error(`waited ${timeout} ms for ${what}; the page recorded ${JSON.stringify(await this.record())}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  async waitShown(count, options = {}) {
    await this.waitFor(`window.varnelBoard.shown.length >= ${count}`,
      { what: `${count} calls shown`, ...options });
    return this.shown();
  }

  async close() {
    await this.page.close();
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
