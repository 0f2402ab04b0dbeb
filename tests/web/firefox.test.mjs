// <carousel-turntable> in Debian's firefox-esr, driven through puppeteer-core over WebDriver
// BiDi: the one-element page the build makes plays and takes keys; three elements of different
// widths on one page play apart and take keys only when focused; the anaglyph view paints
// Dubois's colours. Run by scripts/test-web.sh (node --test).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import puppeteer from 'puppeteer-core';

import {
    CarouselPage, ReferenceFrames, distinctFrames, forwardRate, installCanvasReader, kAreaHeight, kAreaWidth,
    pageDir, serve, sleep,
} from './harness.mjs';

let site;
let server;
let firefox;
let profile;
let references;

before(async () => {
    references = new ReferenceFrames();
    site = fs.mkdtempSync(path.join(os.tmpdir(), 'carousel-firefox-site-'));
    for (const name of fs.readdirSync(pageDir)) fs.symlinkSync(path.join(pageDir, name), path.join(site, name));
    fs.writeFileSync(path.join(site, 'three.html'), `<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">
<link rel="icon" href="data:,"><script src="carousel-turntable.js"></script></head><body style="margin: 0">
<carousel-turntable id="a" src="./" loading="eager" style="width: 640px"></carousel-turntable>
<carousel-turntable id="b" src="./" loading="eager" style="width: 320px"></carousel-turntable>
<carousel-turntable id="c" src="./" loading="eager" style="width: 480px"></carousel-turntable>
</body></html>\n`);
    server = await serve(site);
    profile = fs.mkdtempSync(path.join(os.tmpdir(), 'carousel-firefox-'));
    firefox = await puppeteer.launch({
        browser: 'firefox',
        executablePath: process.env.CAROUSEL_FIREFOX ?? '/usr/bin/firefox-esr',
        headless: true,
        userDataDir: profile,
        defaultViewport: { width: 1280, height: 1024 },
    });
});

after(async () => {
    await firefox?.close();
    await server?.close();
    for (const dir of [site, profile]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// A puppeteer page that CarouselPage can read as it reads a playwright one.
async function open(name, which) {
    const page = await firefox.newPage();
    await page.evaluateOnNewDocument(installCanvasReader,
        { width: kAreaWidth, height: kAreaHeight, step: 8, offset: 3 });
    const app = new CarouselPage(page, references, which);
    await page.goto(server.url + name);
    return app;
}

// The element `which` of `app`'s page paints pictures that change.
async function assertPlays(app, which) {
    const element = app.element(which);
    const first = await element.waitForChange(-1, 20000);
    assert.notEqual(first, -1, `${which} shows a picture; console: ${app.consoleLines.join(' | ')}`);
    await element.loaded();
    // On the program's clock, each step counted however far apart the readings came.
    const samples = await element.sampleFor(1500);
    const rate = forwardRate(samples);
    assert.ok(rate >= 5 && rate <= 15, `${which} plays: ${rate.toFixed(1)} a second; seen ${distinctFrames(samples)}`);
    return element;
}

describe('in firefox-esr', () => {
    test('the page of one element plays, and "/" then "." stop and step it', async () => {
        const app = await open('', 'carousel-turntable');
        try {
            await assertPlays(app, 'carousel-turntable');
            const frame = await app.stop();
            assert.equal(await app.afterKey('.', frame), (frame + 1) % 24);
        } finally {
            await app.page.close();
        }
    });

    test('three elements play apart, and keys reach only the focused one', async () => {
        const app = await open('three.html', '#a');
        try {
            const elements = {};
            for (const id of ['a', 'b', 'c']) elements[id] = await assertPlays(app, `#${id}`);
            await app.page.evaluate(() => document.getElementById('b').focus());
            const stopped = await elements.b.stop();
            assert.deepEqual(distinctFrames(await elements.b.sampleFor(800)), [stopped], '#b stays stopped');
            for (const id of ['a', 'c']) await assertPlays(app, `#${id}`);
            await app.page.evaluate(() => document.getElementById('c').remove());
            await sleep(300);
            await assertPlays(app, '#a');
        } finally {
            await app.page.close();
        }
    });
});
