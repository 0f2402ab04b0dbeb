// A page plays its own 24 pictures, as Chromium paints them: the page in CAROUSEL_PAGE_DIR (the
// built one by default), served from a local server, in Debian's headless Chromium at 1024 x
// 768, stopped with "/" once it plays and then stepped 24 times with "*". Each step must paint
// the next picture, told apart among the 24 of CAROUSEL_FRAMES_DIR (app/frames by default) as
// libjpeg-turbo's djpeg decodes them, on a lossless screenshot; so all 24 are painted. Run by
// scripts/test-web.sh on the built page, and by tests/build/frames_from_cross_test.sh on the
// page that carousel-frames --program=web made, with the pictures it made.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { ReferenceFrames, kAreaHeight, kAreaWidth, kFrameCount, launchBrowser, pageDir, serve, sleep, wrap } from './harness.mjs';
import { gridPoints, paintedPixels } from './pixels.mjs';

let server;
let chromium;
let references;

before(async () => {
    references = new ReferenceFrames();
    server = await serve(pageDir);
    chromium = await launchBrowser();
});

after(async () => {
    await chromium?.close();
    await server?.close();
});

// The picture `page` paints now: 0 .. 23, or -1 when none of them.
async function paintedPicture(page) {
    const shot = await paintedPixels(page, { x: 0, y: 0, width: kAreaWidth, height: kAreaHeight });
    return references.identify(gridPoints(shot, references.grid));
}

// Takes screenshots until the painted picture is another than `from` (one of the 24), and
// returns it; `from` when none came within `timeoutMs`.
async function paintedChange(page, from, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
        const frame = await paintedPicture(page);
        if (frame >= 0 && frame !== from) return frame;
        await sleep(20);
    }
    return from;
}

describe(`the page in ${pageDir}`, () => {
    test('paints each of its 24 pictures as its JPEG decodes, stepped with "*"', async () => {
        const context = await chromium.newContext({ viewport: { width: kAreaWidth, height: kAreaHeight } });
        try {
            const page = await context.newPage();
            const consoleLines = [];
            page.on('console', (message) => consoleLines.push(message.text()));
            await page.goto(server.url);
            // It plays: one of its pictures, then another (keys typed before would be applied
            // as well, but the test types them where the user sees the pictures run).
            const first = await paintedChange(page, -1, 30000);
            assert.notEqual(first, -1, `the page paints none of the pictures; console: ${consoleLines.join(' | ')}`);
            assert.notEqual(await paintedChange(page, first, 10000), first, 'the pictures run');
            // "/" stops them: the same picture painted for a second.
            await page.keyboard.press('/');
            let frame = -1;
            let since = Date.now();
            const deadline = Date.now() + 15000;
            while (Date.now() - since < 1000) {
                assert.ok(Date.now() < deadline, 'the pictures still change 15 s after "/"');
                const now = await paintedPicture(page);
                assert.notEqual(now, -1, 'the page paints none of its pictures while stopping');
                if (now !== frame) [frame, since] = [now, Date.now()];
                await sleep(50);
            }
            // Each "*" from rest paints the next picture.
            const painted = [frame];
            for (let i = 0; i < kFrameCount; i++) {
                await page.keyboard.press('*');
                const next = await paintedChange(page, frame, 10000);
                assert.equal(next, wrap(frame + 1), `"*" from picture ${frame}; painted so far: ${painted.join(' ')}`);
                painted.push(next);
                frame = next;
            }
        } finally {
            await context.close();
        }
    });
});
