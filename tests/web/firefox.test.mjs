// <carousel-turntable> in Debian's firefox-esr, driven through puppeteer-core over WebDriver
// BiDi: the one-element page the build makes plays and takes keys; three elements of different
// widths on one page play apart and take keys only when focused; the four stereo views paint
// what they say (the anaglyph within 2 of Dubois's colours); a lazy element fetches no picture
// past picture 0 until it is near; touch steps and stops it; with firefox's own reduced-motion
// setting the element starts stopped. Run by scripts/test-web.sh (node --test).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import puppeteer from 'puppeteer-core';

import {
    CarouselPage, ReferenceFrames, distinctFrames, forwardRate, installCanvasReader, kAreaHeight, kAreaWidth,
    pageDir, serve, sleep, stepsBetween,
} from './harness.mjs';
import { assertViewsPainted, bandsJpeg } from './site.mjs';

let site;
let server;
let firefox;
let references;
const profiles = [];  // each firefox's profile folder

before(async () => {
    references = new ReferenceFrames();
    site = fs.mkdtempSync(path.join(os.tmpdir(), 'carousel-firefox-site-'));
    for (const name of fs.readdirSync(pageDir)) fs.symlinkSync(path.join(pageDir, name), path.join(site, name));
    // A test page: the element's script from beside it, then `body`.
    const writePage = (name, body) => fs.writeFileSync(path.join(site, name), `<!DOCTYPE html><html lang="en">
<head><meta charset="utf-8"><link rel="icon" href="data:,"><script src="carousel-turntable.js"></script></head>
<body style="margin: 0">${body}</body></html>\n`);
    writePage('three.html', `
<carousel-turntable id="a" src="./" loading="eager" style="width: 640px"></carousel-turntable>
<carousel-turntable id="b" src="./" loading="eager" style="width: 320px"></carousel-turntable>
<carousel-turntable id="c" src="./" loading="eager" style="width: 480px"></carousel-turntable>`);
    // The views: each element shows the same pair of flat bands, in its own view.
    fs.mkdirSync(path.join(site, 'views'));
    const bands = bandsJpeg();
    for (let i = 1; i <= 24; i++) fs.writeFileSync(path.join(site, 'views', `Image${i}.jpg`), bands);
    writePage('views.html', ['parallel', 'cross', 'anaglyph', 'left'].map((view) =>
        `<carousel-turntable id="${view}" src="views/" loading="eager" view="${view}" style="width: 256px"></carousel-turntable>`).join('\n'));
    writePage('lazy.html', `<div style="height: 3000px">tall text</div>
<carousel-turntable id="lazy" src="./" style="width: 512px"></carousel-turntable>`);
    writePage('touched.html', `<carousel-turntable id="touched" src="./" loading="eager" style="width: 480px"></carousel-turntable>`);
    server = await serve(site);
    firefox = await launchFirefox();
});

after(async () => {
    await firefox?.close();
    await server?.close();
    for (const dir of [site, ...profiles]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// Debian's firefox-esr, headless, with a new empty profile and `prefs` set in it.
async function launchFirefox(prefs = {}) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'carousel-firefox-'));
    profiles.push(profile);
    return puppeteer.launch({
        browser: 'firefox',
        executablePath: process.env.CAROUSEL_FIREFOX ?? '/usr/bin/firefox-esr',
        headless: true,
        userDataDir: profile,
        defaultViewport: { width: 1280, height: 1024 },
        extraPrefsFirefox: prefs,
    });
}

// A puppeteer page that CarouselPage can read as it reads a playwright one: page `name` from
// `base` (the site's server unless given), in `browser`.
async function open(name, which, { base = server.url, browser = firefox } = {}) {
    const page = await browser.newPage();
    await page.evaluateOnNewDocument(installCanvasReader,
        { width: kAreaWidth, height: kAreaHeight, step: 8, offset: 3 });
    const app = new CarouselPage(page, references, which);
    await page.goto(base + name);
    return app;
}

// Waits until `condition(arg)`, run in `app`'s page, holds; fails after `ms`.
async function until(app, what, condition, arg, ms = 20000) {
    const deadline = Date.now() + ms;
    while (!await app.page.evaluate(condition, arg)) {
        if (Date.now() > deadline) assert.fail(`${what} within ${ms} ms; console: ${app.consoleLines.join(' | ')}`);
        await sleep(50);
    }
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

    test('the four views paint what they say, the anaglyph within 2 of Dubois\'s colours', async () => {
        const app = await open('views.html', '#parallel');
        try {
            await until(app, 'every element shows a picture', (ids) => ids.every((id) => window.carouselShownAt[id] !== undefined),
                ['parallel', 'cross', 'anaglyph', 'left']);
            await sleep(300);
            await assertViewsPainted(app.page);
        } finally {
            await app.page.close();
        }
    });

    test('a lazy element fetches no picture past picture 0 until it is near, then plays', async () => {
        const requests = [];
        const logged = await serve(site, [], {}, (name) => requests.push(name));
        let app;
        try {
            app = await open('lazy.html', '#lazy', { base: logged.url });
            await sleep(1500);
            const early = requests.filter((name) => name !== '/lazy.html' && name !== '/carousel-turntable.js');
            assert.deepEqual(early, ['/Image1.jpg'], `fetched while far: ${early}`);
            await app.page.evaluate(() => document.getElementById('lazy').scrollIntoView());
            await assertPlays(app, '#lazy');
            for (const name of ['/carousel.wasm', '/Image2.jpg', '/Image24.jpg']) {
                assert.ok(requests.includes(name), `${name} fetched once near; fetched ${requests}`);
            }
        } finally {
            await app?.page.close();
            await logged.close();
        }
    });

    // Firefox's touches from WebDriver BiDi reach the page as its events, but headless firefox
    // does not scroll the page for them: the vertical drag's scroll is tested in Chromium.
    test('a tap stops the pictures, a sideways drag steps one per 1/24 of the width, a vertical one none', async () => {
        const app = await open('touched.html', '#touched');
        try {
            const element = await assertPlays(app, '#touched');
            const drag = async (from, to) => {
                const finger = await app.page.touchscreen.touchStart(...from);
                const moves = 10;
                for (let i = 1; i <= moves; i++) {
                    await finger.move(from[0] + (to[0] - from[0]) * i / moves, from[1] + (to[1] - from[1]) * i / moves);
                }
                await finger.end();
            };
            const tap = await app.page.touchscreen.touchStart(240, 180);
            await tap.end();
            const stopped = await element.settle();
            assert.deepEqual(distinctFrames(await element.sampleFor(600)), [stopped], 'stopped by the tap');
            await drag([100, 180], [100 + 3.3 * 480 / 24, 180]);
            const forward = await element.settle(500);
            assert.equal(forward, (stopped + 3) % 24, `three steps forward from ${stopped}`);
            await drag([300, 180], [300 - 2.3 * 480 / 24, 180]);
            const back = await element.settle(500);
            assert.equal(back, (forward + 22) % 24, `two steps back from ${forward}`);
            await drag([240, 300], [240, 60]);
            assert.equal(await element.settle(500), back, 'the vertical drag stepped no picture');
        } finally {
            await app.page.close();
        }
    });

    test('with firefox set to reduce motion the page starts stopped on picture 0, and "+" then runs it', async () => {
        const reduced = await launchFirefox({ 'ui.prefersReducedMotion': 1 });
        try {
            const app = await open('', 'carousel-turntable', { browser: reduced });
            await until(app, 'the element shows a picture', () => window.carouselShownAt.first !== undefined, null);
            await sleep(500);
            const seen = distinctFrames(await app.sampleFor(1500));
            assert.deepEqual(seen, [0], `stopped on picture 0; seen ${seen}`);
            await app.page.keyboard.press('+');
            const run = distinctFrames(await app.sampleFor(1000));
            assert.ok(run.length >= 4 && stepsBetween(run).every((s) => s > 0), `"+" runs forward; seen ${run}`);
        } finally {
            await reduced.close();
        }
    });
});
