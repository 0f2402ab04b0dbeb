// A page plays its own 24 pictures, as Chromium paints them: the page in CAROUSEL_PAGE_DIR (the
// built one by default), served from a local server, in Debian's headless Chromium at 1024 x
// 768. Under reduced motion it starts stopped on picture 0; then each "*" must paint the next
// picture, 24 times round, so all 24 are painted. Each painted picture is told apart on a
// lossless screenshot among the 24 of CAROUSEL_FRAMES_DIR (app/frames by default) as
// libjpeg-turbo's djpeg decodes them. The screenshot is taken once the element says it drew
// another picture (its framechange event): the event says when to look, the screenshot what
// was painted. Run by scripts/test-web.sh on the built page, and by
// tests/build/frames_from_cross_test.sh on the page that carousel-frames --program=web made,
// with the pictures it made.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { ReferenceFrames, kAreaHeight, kAreaWidth, kFrameCount, launchBrowser, pageDir, serve, wrap } from './harness.mjs';
import { gridPoints, kNoPictureMs, paintedPixels } from './pixels.mjs';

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

// Runs in the page before its own scripts: counts the pictures the element drew.
function countDrawnPictures() {
    window.drawnPictures = 0;
    document.addEventListener('framechange', () => { window.drawnPictures++; }, true);
}

// The picture `page` paints now: 0 .. 23, or -1 when none of them.
async function paintedPicture(page) {
    const shot = await paintedPixels(page, { x: 0, y: 0, width: kAreaWidth, height: kAreaHeight });
    return references.identify(gridPoints(shot, references.grid));
}

describe(`the page in ${pageDir}`, () => {
    test('paints each of its 24 pictures as its JPEG decodes: picture 0 first, stopped, then the next at each "*"', async () => {
        const context = await chromium.newContext({
            viewport: { width: kAreaWidth, height: kAreaHeight }, reducedMotion: 'reduce',
        });
        try {
            const page = await context.newPage();
            const consoleLines = [];
            page.on('console', (message) => consoleLines.push(message.text()));
            await page.addInitScript(countDrawnPictures);
            await page.goto(server.url);
            const drawn = async (count) => {
                await page.waitForFunction((n) => window.drawnPictures >= n, count, { timeout: kNoPictureMs });
            };
            await drawn(1);
            assert.equal(await paintedPicture(page), 0, `the first picture painted; console: ${consoleLines.join(' | ')}`);
            const painted = [0];
            for (let step = 1; step <= kFrameCount; step++) {
                await page.keyboard.press('*');
                await drawn(step + 1);
                const frame = await paintedPicture(page);
                assert.equal(frame, wrap(step), `"*" number ${step}; painted so far: ${painted.join(' ')}`);
                painted.push(frame);
            }
            assert.equal(await page.evaluate(() => window.drawnPictures), kFrameCount + 1, 'one picture drawn for each "*"');
        } finally {
            await context.close();
        }
    });
});
