'use strict';
// Forged posts in headless Chromium.  The visitor opens the form example's
// page (which gives the browser its token cookie), then a page of another
// site that posts a form to the example on its own: the example must
// refuse that post with 403.  The real form, sent from the example's own
// page, still works.
//   node forged.js URL       (CHROMIUM names the browser)
const assert = require('node:assert/strict');
const { withBrowser, run } = require('./browser');

// A site of its own: Playwright answers every request to it.
const ATTACKER = 'http://attacker.example/';

async function main() {
  const url = process.argv[2];
  await withBrowser(async (browser) => {
    const page = await browser.newPage();
    const first = await page.goto(url);
    assert.equal(first.status(), 200, 'the form page');
    assert.match(await first.headerValue('set-cookie') || '',
                 /^token=[A-Za-z0-9_-]{43}; Path=\/; HttpOnly; SameSite=Strict$/);

    // Another site's page posts to the form, with a guessed token and
    // without one.
    for (const field of ['<input type="hidden" name="token" value="guessed">', '']) {
      await page.route(ATTACKER + '**', (route) => route.fulfill({
        contentType: 'text/html; charset=utf-8',
        body: '<!DOCTYPE html><html><body>' +
              `<form id="f" method="post" action="${url}">` +
              '<input type="hidden" name="name" value="forged">' + field +
              '</form><script>document.getElementById("f").submit()</script>' +
              '</body></html>',
      }));
      const [answer] = await Promise.all([
        page.waitForResponse((r) => r.request().method() === 'POST'),
        page.goto(ATTACKER),
      ]);
      assert.equal(answer.status(), 403, 'the answer to the forged post');
      assert.match(await answer.text(), /^403 Forbidden\n/);
      await page.unroute(ATTACKER + '**');
    }
    console.log('a post from another site is refused with 403');

    // The real form, from the example's own page.
    await page.goto(url);
    await page.fill('input[type="text"][name="name"]', 'Ann');
    const [answer] = await Promise.all([
      page.waitForResponse((r) => r.request().method() === 'POST'),
      page.click('#send'),
    ]);
    assert.equal(answer.status(), 303, 'the answer to the real form');
    assert.ok(!answer.headers()['location'].includes('token'), 'no token in the URL');
    await page.waitForSelector('#pairs');
    console.log('the form sent from its own page works');
  });
}

run(main);
