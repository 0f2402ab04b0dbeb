// The element's size and sharpness, as Chromium paints it: the element takes the width CSS gives
// it and keeps the pictures' 4:3 shape, and the picture fills it pixel for pixel where the
// element's device pixels match the picture, in identical blocks (nearest neighbour) at a whole
// multiple of it, and smoothly otherwise. Judged from lossless screenshots at the device scale,
// against the picture as libjpeg-turbo's djpeg decodes it. Run by scripts/test-web.sh.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { installCanvasReader, kAreaHeight, kAreaWidth, launchBrowser } from './harness.mjs';
import { Rgb, decodeJpegFile, difference, kNoPictureMs, paintedPixels } from './pixels.mjs';
import { encodeJpeg, serveSite } from './site.mjs';

// The picture: single-pixel black and white squares in the top band (any smoothing makes greys
// of them, nearest neighbour never does), and below it colours that change smoothly, in waves
// a few tens of pixels long (so a picture moved or stretched by a pixel or two is told).
const kSquaresHeight = 192;
// Where the smooth part is compared: clear of the squares by this many picture rows.
const kSmoothFrom = kSquaresHeight + 32;

function testPicture() {
    const picture = new Rgb(kAreaWidth, kAreaHeight);
    for (let y = 0; y < kAreaHeight; y++) {
        for (let x = 0; x < kAreaWidth; x++) {
            const value = y < kSquaresHeight
                ? Array(3).fill((x + y) % 2 ? 255 : 0)
                : [128 + 100 * Math.sin(2 * Math.PI * x / 40), 128 + 100 * Math.sin(2 * Math.PI * y / 30),
                    128 + 100 * Math.sin(2 * Math.PI * (x + y) / 60)];
            picture.rgb.set(value.map(Math.round), (y * kAreaWidth + x) * 3);
        }
    }
    return picture;
}

// `picture` made `width` x `height` by nearest neighbour, or by bilinear interpolation between
// the four nearest pixels (pixel centres mapped onto each other).
function rescaled(picture, width, height, smooth) {
    const out = new Rgb(width, height);
    const [sx, sy] = [picture.width / width, picture.height / height];
    for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
            for (let c = 0; c < 3; c++) {
                let value;
                if (!smooth) {
                    value = picture.at(Math.floor(x * sx), Math.floor(y * sy), c);
                } else {
                    const fx = Math.min(picture.width - 1, Math.max(0, (x + 0.5) * sx - 0.5));
                    const fy = Math.min(picture.height - 1, Math.max(0, (y + 0.5) * sy - 0.5));
                    const [x0, y0] = [Math.floor(fx), Math.floor(fy)];
                    const [x1, y1] = [Math.min(x0 + 1, picture.width - 1), Math.min(y0 + 1, picture.height - 1)];
                    const [ax, ay] = [fx - x0, fy - y0];
                    value = (1 - ay) * ((1 - ax) * picture.at(x0, y0, c) + ax * picture.at(x1, y0, c)) +
                        ay * ((1 - ax) * picture.at(x0, y1, c) + ax * picture.at(x1, y1, c));
                }
                out.rgb[(y * width + x) * 3 + c] = Math.round(value);
            }
        }
    }
    return out;
}

// The share of the pixels of `picture`'s rows `from` .. `to` that are neither near black nor
// near white: on the squares, what a smooth rescale makes and nearest neighbour does not.
function greyShare(picture, from, to) {
    let grey = 0;
    for (let y = from; y < to; y++) {
        for (let x = 0; x < picture.width; x++) if (picture.at(x, y, 1) > 48 && picture.at(x, y, 1) < 207) grey++;
    }
    return grey / ((to - from) * picture.width);
}

// The largest difference between pixels of one block, over every `n` x `n` block of `picture`.
function largestInBlocks(picture, n) {
    let largest = 0;
    for (let y = 0; y < picture.height; y++) {
        for (let x = 0; x < picture.width; x++) {
            for (let c = 0; c < 3; c++) {
                const d = Math.abs(picture.at(x, y, c) - picture.at(x - (x % n), y - (y % n), c));
                if (d > largest) largest = d;
            }
        }
    }
    return largest;
}

// A table of sizes: the element's CSS width, the screen's device scale, and how its device
// pixels must show the picture: each picture pixel as one identical block of `block` x `block`
// device pixels (1: pixel for pixel), or smoothly (`block` null).
const kCases = [
    { width: 1024, scale: 1, block: 1 },
    { width: 512, scale: 2, block: 1 },
    { width: 1024, scale: 2, block: 2 },
    { width: 2048, scale: 1, block: 2 },
    { width: 700, scale: 1, block: null },
    { width: 1024, scale: 1.5, block: null },
];

const described = (block) => (block === 1 ? 'pixel for pixel' : block ? `in identical ${block} x ${block} blocks` : 'smooth');

let site;
let picture;  // as djpeg decodes the JPEG the site serves

before(async () => {
    site = await serveSite(encodeJpeg(testPicture()), Object.fromEntries(kCases.map(({ width }) => [`${width}.html`,
        `<carousel-turntable src="./" loading="eager" controls="none" style="width: ${width}px"></carousel-turntable>`])));
    picture = decodeJpegFile(path.join(site.dir, 'Image1.jpg'));
});

after(async () => {
    await site?.close();
});

describe('the element\'s size, as painted', () => {
    for (const { width, scale, block } of kCases) {
        test(`${width} CSS pixels wide at device scale ${scale}: 4:3, the picture painted ${described(block)}`, async () => {
            const height = width * 3 / 4;
            // A screen of that density, as the browser has it (not an emulated one: there
            // Chromium counts the element's device pixels in CSS pixels), with a window the
            // element fits in.
            const chromium = await launchBrowser([`--force-device-scale-factor=${scale}`,
                `--window-size=${width + 64},${height + 200}`]);
            try {
                const page = await (await chromium.newContext({ viewport: null })).newPage();
                await page.addInitScript(installCanvasReader, { width: kAreaWidth, height: kAreaHeight, step: 8, offset: 3 });
                await page.goto(`${site.url}${width}.html`);
                // The program's canvas has painted a picture (all 24 are the same one).
                await page.waitForFunction(() => window.carouselShownAt.first !== undefined, null, { timeout: kNoPictureMs });
                await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
                const [box, deviceScale] = await page.evaluate(() => {
                    const r = document.querySelector('carousel-turntable').getBoundingClientRect();
                    return [[r.left, r.top, r.width, r.height], devicePixelRatio];
                });
                assert.equal(deviceScale, scale, 'the screen\'s device scale');
                assert.deepEqual(box, [0, 0, width, height], 'the element\'s box: the width CSS gave it, 4:3');
                const shot = await paintedPixels(page, { x: 0, y: 0, width, height });
                const [deviceWidth, deviceHeight] = [Math.round(width * scale), Math.round(height * scale)];
                assert.deepEqual([shot.width, shot.height], [deviceWidth, deviceHeight], 'the screenshot\'s device pixels');
                if (block) {
                    const inBlocks = largestInBlocks(shot, block);
                    const { mean, largest } = difference(shot, rescaled(picture, deviceWidth, deviceHeight, false));
                    assert.equal(inBlocks, 0, `each picture pixel painted as an identical ${block} x ${block} block`);
                    assert.ok(largest <= 2, `each picture pixel painted as it decodes: largest difference ${largest}, ` +
                        `mean ${mean.toFixed(3)}`);
                } else {
                    // The bands in device rows, clear of the border between them.
                    const squaresTo = Math.floor(kSquaresHeight * deviceHeight / kAreaHeight) - 2;
                    const smoothFrom = Math.ceil(kSmoothFrom * deviceHeight / kAreaHeight);
                    const greys = greyShare(shot, 0, squaresTo);
                    const smoothPart = (p) => p.crop(0, smoothFrom, deviceWidth, deviceHeight - smoothFrom);
                    const toSmooth = difference(smoothPart(shot), smoothPart(rescaled(picture, deviceWidth, deviceHeight, true)));
                    assert.ok(greys > 0.5, `the squares painted as greys: ${(100 * greys).toFixed(1)} % of their pixels`);
                    assert.ok(toSmooth.mean <= 1, `the smooth part against a bilinear rescale: mean difference ${toSmooth.mean.toFixed(2)}`);
                }
            } finally {
                await chromium.close();
            }
        });
    }
});
