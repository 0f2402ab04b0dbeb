// The program in the browser, end to end: the built page on a local server, in Debian's headless
// Chromium, driven by keys, pointer and touch as a user would, the pictures identified on the
// canvas. Run by scripts/test-web.sh (node --test).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
    CarouselPage, ReferenceFrames, distinctFrames, forwardRate, installCanvasReader, kAreaHeight,
    kAreaWidth, launchBrowser, pageDir, serve, sleep, startBrowser, stepsBetween, wrap,
} from './harness.mjs';
import { identifyScreenshot, markTime, paintedFrames, paintedShots, startTrace } from './painted.mjs';

// Picture 1 comes a picture time (100 ms at the start pace) after picture 0 is painted, later
// only by the frames a busy machine takes to start the program and draw: at most this (ms).
const kPicture1WithinMs = 300;

let server;
let chromium;
let references;

before(async () => {
    references = new ReferenceFrames();
    server = await serve(pageDir);
    chromium = await startBrowser();
});

after(async () => {
    await chromium?.close();
    await server?.close();
});

// A fresh tab with the program playing, closed after `body` whatever happens.
async function withProgram(body) {
    const app = await CarouselPage.open(chromium.browser, server.url, references);
    try {
        await body(app);
    } finally {
        await app.close();
    }
}

// A server of the page that holds carousel.wasm back until release(): until then the program
// cannot start, and only the page's own picture 0 shows.
async function serveHeld() {
    let release;
    const wasm = new Promise((resolve) => { release = resolve; });
    return { server: await serve(pageDir, [], { 'carousel.wasm': wasm }), release };
}

// Waits until the browser paints picture 0 in `page` (a screenshot shows it); throws when it
// does not within 10 s.
async function picture0Painted(page) {
    const width = page.viewportSize().width;
    const deadline = Date.now() + 10000;
    while (identifyScreenshot(await page.screenshot({ type: 'jpeg', quality: 90 }), references, width) !== 0) {
        if (Date.now() > deadline) throw new Error('the page did not show picture 0 within 10 s');
        await sleep(50);
    }
}

// The element's line after its program ended (its text, one line with its button), and
// whether a picture still shows.
function endedLine(page) {
    return page.evaluate(() => {
        const root = document.querySelector('carousel-turntable').shadowRoot;
        const ended = root.querySelector('.ended');
        return {
            line: ended.hidden ? '' : ended.innerText.replace(/\s+/g, ' '),
            picture: [...root.querySelectorAll('canvas, img')].some((e) => e.getClientRects().length > 0),
        };
    });
}

// Checks readings of a run going `direction` (1 forward, -1 backward): `firstStep` pictures
// at the first change, then one a pass (a pass lasts 0.1 s at least at the start pace). Where
// the readings themselves paused (a busy machine), the pictures may have gone on by one more
// for every 0.1 s of the pause; never the other way.
function assertRun(samples, direction, firstStep) {
    const seen = distinctFrames(samples);
    let changed = false;
    for (let i = 1; i < samples.length; i++) {
        const [a, b] = [samples[i - 1], samples[i]];
        const step = wrap(direction * (b.frame - a.frame));
        const allowed = (changed ? 1 : firstStep) + Math.max(0, Math.ceil((b.t - a.t) / 100) - 1);
        assert.ok(step <= allowed, `picture ${a.frame} at ${a.t.toFixed(0)} ms, then ${b.frame} ` +
            `at ${b.t.toFixed(0)} ms (${allowed} allowed); seen ${seen}`);
        if (step !== 0 && !changed) assert.ok(step >= firstStep, `the first step; seen ${seen}`);
        changed ||= step !== 0;
    }
}

describe('the page', () => {
    test('holds one element, 1024 x 768 at the top-left, focused, pixel for pixel, no control, the title text in the title', async () => {
        await withProgram(async (app) => {
            const layout = await app.page.evaluate(() => {
                const element = document.querySelector('carousel-turntable');
                const canvas = element.shadowRoot.querySelector('canvas');
                const box = element.getBoundingClientRect();
                const control = element.shadowRoot.querySelector('select');
                return {
                    elements: document.querySelectorAll('carousel-turntable').length,
                    focused: document.activeElement === element,
                    controlShown: control.getClientRects().length > 0,
                    box: [box.left, box.top, box.width, box.height],
                    pixels: [canvas.width, canvas.height],
                    rendering: getComputedStyle(canvas).imageRendering,
                    title: document.title,
                };
            });
            assert.equal(layout.elements, 1);
            assert.ok(layout.focused, 'the element has the focus when the page loads');
            assert.equal(layout.controlShown, false, 'the view control is hidden');
            assert.deepEqual(layout.box, [0, 0, 1024, 768]);
            assert.deepEqual(layout.pixels, [1024, 768]);
            // Scaled on high-density screens without blur (nearest neighbour).
            assert.ok(['pixelated', 'crisp-edges'].includes(layout.rendering), layout.rendering);
            // document.title collapses runs of blanks and trims them: the text is all there.
            assert.equal(layout.title, 'Use: SpaceBar + - / * mouse , . ESC to Quit');
        });
    });

    test('stays responsive to the browser while the pictures play', async () => {
        await withProgram(async (app) => {
            // Script, scrolling and layout all wait for the program to hand back the main
            // thread; it does once a pass (every ~0.1 s at the start pace).
            const latencies = [];
            for (let i = 0; i < 10; i++) {
                const start = Date.now();
                await app.page.evaluate(() => { window.scrollTo(0, 40); window.scrollTo(0, 0); });
                latencies.push(Date.now() - start);
                await sleep(50);
            }
            assert.ok(Math.max(...latencies) < 2000, `main thread latencies (ms): ${latencies}`);
            const ticks = await app.page.evaluate(() => new Promise((resolve) => {
                let count = 0;
                const tick = () => (++count === 5 ? resolve(count) : requestAnimationFrame(tick));
                requestAnimationFrame(tick);
            }));
            assert.equal(ticks, 5, 'the browser renders frames while the program runs');
        });
    });
});

describe('the start, as the browser paints it', () => {
    // From the frames the browser painted (a trace with a screenshot of each). Picture 0
    // comes first (the page's own image, while the program starts); the program goes on from
    // it, so picture 1 follows it at the start pace, without waiting for the canvas to draw
    // picture 0 again; then a picture every 0.1 s.
    test('picture 0 first, picture 1 a picture time after it, then 10 a second', async () => {
        const browser = await launchBrowser();
        try {
            const context = await browser.newContext({ viewport: { width: kAreaWidth, height: kAreaHeight } });
            const page = await context.newPage();
            const stop = await startTrace(page);
            await page.goto(server.url);
            await sleep(4000);
            const events = await stop();
            const painted = paintedFrames(events, references, kAreaWidth).filter((p) => p.frame >= 0);
            const canvasStart = markTime(events, "carousel: the canvas's first picture");
            await context.close();

            const seen = painted.map((p) => `${p.frame}@${p.t.toFixed(0)}`).join(' ');
            assert.equal(painted[0]?.frame, 0, `the first picture painted; painted: ${seen}`);
            // Forward from picture 0, one a pass; a frame the browser drops on a busy machine
            // may skip one picture, never more.
            const run = [];
            for (const p of painted) {
                if (run.length > 0 && p.frame <= run.at(-1).frame) break;
                assert.ok(run.length === 0 || p.frame - run.at(-1).frame <= 2,
                    `forward one a pass from picture 0; painted: ${seen}`);
                run.push(p);
            }
            const at = (frame) => run.find((p) => p.frame >= frame)?.t;
            assert.ok(at(11) !== undefined, `picture 11 within 4 s; painted: ${seen}`);
            assert.ok(canvasStart !== undefined, `the page marks the canvas's first picture; painted: ${seen}`);
            const toPicture1 = at(1) - at(0);
            const tenPasses = at(11) - at(1);
            console.log(`painted: picture 0 at ${at(0).toFixed(0)} ms, picture 1 ${toPicture1.toFixed(0)} ms ` +
                `after it (the canvas's first picture at ${canvasStart.toFixed(0)} ms); pictures 1 to 11 in ` +
                `${tenPasses.toFixed(0)} ms`);
            // A picture time, and the program's start when it comes later than that: no hold
            // for the canvas to show picture 0 again (which took it past 300 ms).
            assert.ok(toPicture1 <= kPicture1WithinMs, `picture 1 ${toPicture1.toFixed(0)} ms after picture 0; ` +
                `painted: ${seen}`);
            // Ten passes at the start pace, 0.1 s each: no stall among them, nor a pace far
            // above the start pace.
            assert.ok(tenPasses >= 750 && tenPasses <= 1500, `pictures 1 to 11 in ` +
                `${tenPasses.toFixed(0)} ms; painted: ${seen}`);
        } finally {
            await browser.close();
        }
    });

    // The page shows its own picture 0 as soon as the browser has its bytes, while the program
    // loads (held back here, so that it surely has not started); the canvas then takes over
    // with the very same pixels: the screen does not change from picture 0 until picture 1.
    test('picture 0 shows before the program runs, and stays unchanged until picture 1', async () => {
        const held = await serveHeld();
        const browser = await launchBrowser();
        try {
            const context = await browser.newContext({ viewport: { width: kAreaWidth, height: kAreaHeight } });
            const page = await context.newPage();
            await page.addInitScript(installCanvasReader, { width: kAreaWidth, height: kAreaHeight, step: 8, offset: 3 });
            const stop = await startTrace(page);
            await page.goto(held.server.url, { waitUntil: 'commit' });
            await picture0Painted(page);
            await sleep(300);
            const releasedAt = await page.evaluate(() => performance.now());
            held.release();
            await page.waitForFunction(() => Object.keys(window.carouselShownAt).length > 0, null, { timeout: 10000 });
            await sleep(1500);
            const shots = paintedShots(await stop());
            await context.close();

            const painted = shots.map(({ t, snapshot }) => ({
                t, frame: identifyScreenshot(Buffer.from(snapshot, 'base64'), references, kAreaWidth),
            }));
            const seen = painted.map((p) => `${p.frame}@${p.t.toFixed(0)}`).join(' ');
            const first = painted.findIndex((p) => p.frame !== -1);
            assert.equal(painted[first]?.frame, 0, `the first picture painted; painted: ${seen}`);
            assert.ok(painted[first].t < releasedAt, `picture 0 painted at ${painted[first].t.toFixed(0)} ms, ` +
                `the program let load at ${releasedAt.toFixed(0)} ms; painted: ${seen}`);
            // Each entry is a painted frame that differs from the one before: the first after
            // the program could start must be picture 1, so the hand-over changed no pixel.
            const after = painted.find((p) => p.t > releasedAt);
            assert.equal(after?.frame, 1, `the first change after the program could start; painted: ${seen}`);
            assert.equal(painted.filter((p) => p.frame === 0).length, 1,
                `picture 0 painted once, unchanged; painted: ${seen}`);
        } finally {
            held.release();
            await browser.close();
            await held.server.close();
        }
    });
});

describe('input before the program runs', () => {
    // Typed while only the page's picture 0 shows (the program held back), input reaches the
    // program's first pumps, in order. The loading sequence then sets the run and the pace
    // afresh, but a click there enters scrub mode and keeps the command of that moment, which
    // the next click brings back. So the order tells: "-" then a click keeps "-" (a backward
    // run after the next click); a click then "-" keeps the stop before it. Input lost would
    // leave the next click entering scrub mode, the pictures still running forward.
    for (const { typed, type, check } of [
        {
            typed: '"-" then a click',
            type: async (page) => { await page.keyboard.press('-'); await page.mouse.click(400, 300); },
            check: async (app) => {
                const seen = distinctFrames(await app.sampleFor(1500));
                const steps = stepsBetween(seen);
                assert.ok(steps.length >= 5 && steps.every((step) => step < 0),
                    `a backward run after the click; seen ${seen}`);
            },
        },
        {
            typed: 'a click then "-"',
            type: async (page) => { await page.mouse.click(400, 300); await page.keyboard.press('-'); },
            check: async (app) => {
                await sleep(400);  // the click reaches the program at its next pump
                const seen = distinctFrames(await app.sampleFor(1000));
                assert.equal(seen.length, 1, `stopped after the click; seen ${seen}`);
            },
        },
    ]) {
        test(`${typed}, typed while the program loads, are applied in that order`, async () => {
            const held = await serveHeld();
            let app;
            try {
                app = await CarouselPage.open(chromium.browser, held.server.url, references, async ({ page }) => {
                    await picture0Painted(page);
                    await type(page);
                    held.release();
                });
                await sleep(600);  // the next click must not make a double-click with the first
                await app.page.mouse.click(400, 300);
                await check(app);
                assert.equal(await app.exitStatus(), undefined);
            } finally {
                held.release();
                await app?.close();
                await held.server.close();
            }
        });
    }
});

describe('playback', () => {
    test('"/" stops, "." steps forward by one, "/" from rest steps back by one', async () => {
        await withProgram(async (app) => {
            const log = await app.sampleFor(500);
            let frame = await app.stop(log);
            const seen = distinctFrames(log);
            assert.ok(seen.length >= 2, `the opening run did not move before "/": ${seen}`);
            // During the opening run (not run by command) "/" steps back one as it stops.
            assert.equal(stepsBetween(seen).at(-1), -1, `seen ${seen}`);
            const still = distinctFrames(await app.sampleFor(600));
            assert.deepEqual(still, [frame], `the pictures must stay; seen ${still}`);
            for (const [key, step] of [['.', 1], ['.', 1], ['/', -1], [' ', 1], ['*', 1], ['.', 1]]) {
                const next = await app.afterKey(key, frame);
                assert.equal(next, wrap(frame + step), `key "${key}" from picture ${frame}`);
                frame = next;
            }
        });
    });

    test('"-" runs backward; "/" then stops it where it is', async () => {
        await withProgram(async (app) => {
            const rest = await app.stop();
            const log = await app.typeWhileReading('-', 1500);
            const stopped = await app.stop(log);
            const samples = [{ frame: rest, t: log[0].t }, ...log];
            assert.ok(distinctFrames(samples).length >= 5, `the backward run hardly moved: ` +
                `${distinctFrames(samples)}`);
            // Two back on the first pass after "-" from rest, then one a pass; "/" only stops.
            assertRun(samples, -1, 2);
            assert.equal(await app.afterKey('.', stopped), wrap(stopped + 1));
        });
    });

    test('"+" runs forward', async () => {
        await withProgram(async (app) => {
            const rest = await app.stop();
            const log = await app.typeWhileReading('+', 2000);
            const samples = [{ frame: rest, t: log[0].t }, ...log];
            assert.ok(distinctFrames(samples).length >= 5, `the forward run hardly moved: ` +
                `${distinctFrames(samples)}`);
            assertRun(samples, 1, 2);  // two on the first pass after "+" from rest, then one
        });
    });
});

describe('the pointer', () => {
    test('its position sets the pace: near the top-left corner the pictures turn much faster', async () => {
        await withProgram(async (app) => {
            const startRate = forwardRate(await app.sampleFor(2000));
            await app.page.mouse.move(3, 3);
            await sleep(300);
            const fast = await app.sampleFor(2000);
            const fastRate = forwardRate(fast);
            console.log(`pace: ${startRate.toFixed(1)} pictures a second at start, at least ` +
                `${fastRate.toFixed(1)} with the pointer at (3, 3)`);
            assert.ok(fastRate > 3 * startRate,
                `start ${startRate.toFixed(1)}/s, pointer at (3,3) ${fastRate.toFixed(1)}/s`);
        });
    });

    // Each move in scrub mode is one step: down or level steps forward, up steps back.
    async function scrub(app, at, frame, moves) {
        for (const [dx, dy, step] of moves) {
            at.x += dx;
            at.y += dy;
            await app.page.mouse.move(at.x, at.y);
            let next = await app.waitForChange(frame);
            if (next !== frame) next = await app.settle();
            assert.equal(next, wrap(frame + step), `move by (${dx},${dy}) to (${at.x},${at.y}) from ${frame}`);
            frame = next;
        }
        return frame;
    }

    test('a click enters scrub mode, vertical moves step, a second click leaves it', async () => {
        await withProgram(async (app) => {
            let frame = await app.stop();
            const at = { x: 300, y: 300 };
            await app.page.mouse.move(at.x, at.y);
            const still = distinctFrames(await app.sampleFor(400));
            assert.deepEqual(still, [frame], `a pointer move alone must not step; seen ${still}`);
            await app.page.mouse.click(at.x, at.y);
            frame = await scrub(app, at, frame, [[0, 30, 1], [0, 30, 1], [0, -30, -1], [0, -30, -1],
                [0, -30, -1], [40, 0, 1]]);
            await sleep(600);  // the second click must not make a double-click
            await app.page.mouse.click(at.x, at.y);
            const after = distinctFrames(await app.sampleFor(800));
            assert.deepEqual(after, [frame], `stopped before scrubbing, so stopped after; seen ${after}`);
            await app.page.mouse.move(at.x + 100, at.y - 100);
            const moved = distinctFrames(await app.sampleFor(600));
            assert.deepEqual(moved, [frame], `back in normal mode a move does not step; seen ${moved}`);
            assert.equal(await app.exitStatus(), undefined);
        });
    });

    test('a touch acts as the pointer: a tap enters scrub mode and a drag down steps', async () => {
        await withProgram(async (app) => {
            let frame = await app.stop();
            await app.page.touchscreen.tap(500, 300);  // a click: scrub mode
            await sleep(700);  // the next touch must not make a double-click with the tap
            // A drag: touch down, move down, lift. Each move of the touch is a pointer move.
            const cdp = await app.page.context().newCDPSession(app.page);
            const touch = (type, y) => cdp.send('Input.dispatchTouchEvent',
                { type, touchPoints: type === 'touchEnd' ? [] : [{ x: 500, y }] });
            await touch('touchStart', 300);
            await touch('touchMove', 340);
            const next = await app.waitForChange(frame);
            assert.equal(next, wrap(frame + 1), `drag down from picture ${frame}`);
            await touch('touchEnd', 340);
            frame = await app.settle();
            assert.equal(await app.exitStatus(), undefined, 'touches must not end the program');
        });
    });
});

describe('ending', () => {
    for (const [how, act] of [
        ['Escape', (app) => app.page.keyboard.press('Escape')],
        ['a double-click', (app) => app.page.mouse.dblclick(400, 300)],
    ]) {
        test(`${how} ends the program with status 0 and the page says how to start again`, async () => {
            await withProgram(async (app) => {
                await act(app);
                await app.page.waitForFunction(() => window.carouselEnded.first !== undefined,
                    null, { timeout: 5000 });
                assert.equal(await app.exitStatus(), 0);
                const shown = await endedLine(app.page);
                assert.match(shown.line, /ended.*Start again/);
                assert.ok(!shown.line.includes('\n'), 'one line');
                assert.equal(shown.picture, false);
                assert.ok(!app.consoleLines.some((l) => l.startsWith('carousel:')),
                    `no failure printed: ${app.consoleLines.join(' | ')}`);
                // The element offers to start again, and its program then plays again.
                await app.page.evaluate(() => document.querySelector('carousel-turntable')
                    .shadowRoot.querySelector('.ended button').click());
                const again = await app.waitForChange(-1, 10000);
                const next = await app.waitForChange(again, 3000);
                assert.notEqual(next, again, 'the pictures run again after "Start again"');
            });
        });
    }

    test('Escape typed while the program loads ends it as soon as it runs', async () => {
        const held = await serveHeld();
        const page = await chromium.browser.newPage();
        await page.addInitScript(installCanvasReader, { width: kAreaWidth, height: kAreaHeight, step: 8, offset: 3 });
        try {
            await page.goto(held.server.url, { waitUntil: 'commit' });
            await picture0Painted(page);
            await page.keyboard.press('Escape');
            held.release();
            await page.waitForFunction(() => window.carouselEnded.first !== undefined, null, { timeout: 10000 });
            assert.equal(await page.evaluate(() => window.carouselEnded.first.status), 0);
            const shown = await endedLine(page);
            assert.match(shown.line, /ended.*Start again/);
            assert.equal(shown.picture, false, 'no picture left on the page');
        } finally {
            held.release();
            await page.close();
            await held.server.close();
        }
    });

    for (const [missing, why] of [
        ['carousel.wasm', /^carousel: carousel\.wasm did not load/],
        ['Image1.jpg', /^carousel: picture 0 \(Image1\.jpg\)/],
    ]) {
        test(`a page without ${missing} says so in one line and how to start again`, async () => {
            const broken = await serve(pageDir, [missing]);
            const page = await chromium.browser.newPage();
            await page.addInitScript(installCanvasReader, { width: kAreaWidth, height: kAreaHeight, step: 8, offset: 3 });
            try {
                await page.goto(broken.url);
                await page.waitForFunction(() => window.carouselEnded.first !== undefined, null,
                    { timeout: 15000 });
                assert.equal(await page.evaluate(() => window.carouselEnded.first.status), 1);
                const { line } = await endedLine(page);
                assert.match(line, why);
                assert.match(line, /Start again/);
                assert.ok(!line.includes('\n'), `one line: ${line}`);
            } finally {
                await page.close();
                await broken.close();
            }
        });
    }
});
