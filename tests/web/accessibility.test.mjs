// The element as screen readers and keyboards meet it, read from Chromium's accessibility tree
// (DevTools' Accessibility.getFullAXTree), not from the DOM's attributes: an image named by its
// `alt` (and by nothing once the alt is gone), holding the view control, which Tab reaches after
// the element, which has a name, and whose choices are named; choosing one with the arrow keys
// changes the view Chromium paints (judged on a lossless screenshot). Run by scripts/test-web.sh.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { installCanvasReader, kAreaHeight, kAreaWidth, launchBrowser } from './harness.mjs';
import { Rgb, kNoPictureMs, paintedPixels } from './pixels.mjs';
import { encodeJpeg, serveSite } from './site.mjs';

const kAlt = 'A yellow ball on a blue ground, turning';
const kWidth = 512;  // CSS pixels
const kHeight = kWidth * 3 / 4;
// The pair: the left eye's half one flat colour, the right eye's another.
const kLeft = [230, 200, 40];
const kRight = [40, 90, 200];
const kBlack = [0, 0, 0];

function testPair() {
    const pair = new Rgb(kAreaWidth, kAreaHeight);
    for (let i = 0; i < kAreaWidth * kAreaHeight; i++) pair.rgb.set(i % kAreaWidth < kAreaWidth / 2 ? kLeft : kRight, i * 3);
    return pair;
}

let site;
let chromium;

before(async () => {
    site = await serveSite(encodeJpeg(testPair()), {
        'control.html': `<carousel-turntable src="./" loading="eager" alt="${kAlt}" style="width: ${kWidth}px"></carousel-turntable>`,
    });
    chromium = await launchBrowser();
});

after(async () => {
    await chromium?.close();
    await site?.close();
});

// Chromium's accessibility tree of the page `cdp` is attached to: the nodes a screen reader is
// given (the ignored ones left out, their children lifted to their parent), each as { role,
// name, focused, selected, children }, from the root.
async function accessibilityTree(cdp) {
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const byId = new Map(nodes.map((node) => [node.nodeId, node]));
    const property = (node, name) => node.properties?.find((p) => p.name === name)?.value.value === true;
    const shown = (node) => (node.childIds ?? []).map((id) => byId.get(id)).filter(Boolean).flatMap((child) =>
        (child.ignored ? shown(child) : [{
            role: child.role?.value, name: child.name?.value ?? '', focused: property(child, 'focused'),
            selected: property(child, 'selected'), children: shown(child),
        }]));
    const root = nodes.find((node) => !node.parentId);
    return { role: root.role?.value, name: root.name?.value ?? '', children: shown(root) };
}

// Every node under `node` (itself excluded), depth first.
function descendants(node) {
    return node.children.flatMap((child) => [child, ...descendants(child)]);
}

// The colours Chromium paints across the element's middle row, at an eighth, three eighths,
// five eighths and seven eighths of its width.
async function paintedAcross(page) {
    const shot = await paintedPixels(page, { x: 0, y: 0, width: kWidth, height: kHeight });
    const y = Math.floor(shot.height / 2);
    return [1, 3, 5, 7].map((eighth) => [0, 1, 2].map((c) => shot.at(Math.floor(eighth * shot.width / 8), y, c)));
}

const near = (actual, expected) => actual.every((v, c) => Math.abs(v - expected[c]) <= 4);

// The choices in their order, and what each paints at those four places: the pair as it is,
// its halves swapped, one half's shape centred on black (red-cyan: a colour of neither eye;
// the left eye's half: its colour).
const kChoices = [
    { name: 'Parallel', painted: [kLeft, kLeft, kRight, kRight] },
    { name: 'Cross-eyed', painted: [kRight, kRight, kLeft, kLeft] },
    { name: 'Red-cyan', painted: [kBlack, 'mixed', 'mixed', kBlack] },
    { name: 'Left eye only', painted: [kBlack, kLeft, kLeft, kBlack] },
];

describe('for screen readers and keyboards', () => {
    test('an image named by its alt; Tab reaches the named view control; a choice made with the arrow keys is painted', async () => {
        const context = await chromium.newContext({ viewport: { width: 800, height: 600 } });
        try {
            const page = await context.newPage();
            await page.addInitScript(installCanvasReader, { width: kAreaWidth, height: kAreaHeight, step: 8, offset: 3 });
            await page.goto(`${site.url}control.html`);
            await page.waitForFunction(() => window.carouselShownAt.first !== undefined, null, { timeout: kNoPictureMs });
            const cdp = await context.newCDPSession(page);

            // The element: one image, named by its alt; the view control inside it, named, its
            // choices named.
            let tree = await accessibilityTree(cdp);
            const images = descendants(tree).filter((node) => node.role === 'image');
            assert.deepEqual(images.map((node) => node.name), [kAlt], 'the images of the page and their names');
            const controls = descendants(images[0]).filter((node) => node.role === 'combobox');
            assert.deepEqual(controls.map((node) => node.name), ['Stereo view'], 'the element\'s view controls and their names');
            const choices = descendants(controls[0]).filter((node) => node.role === 'option');
            assert.deepEqual(choices.map((node) => node.name), kChoices.map((choice) => choice.name), 'the choices\' names');

            // Tab gives the focus to the element, then to its control.
            const focused = (root) => descendants(root).filter((node) => node.focused).map((node) => `${node.role} "${node.name}"`);
            await page.keyboard.press('Tab');
            assert.deepEqual(focused(await accessibilityTree(cdp)), [`image "${kAlt}"`], 'focused after one Tab');
            await page.keyboard.press('Tab');
            assert.deepEqual(focused(await accessibilityTree(cdp)), ['combobox "Stereo view"'], 'focused after two Tabs');

            // Down through the choices and back up to the first: each selected in the tree and
            // painted.
            const order = [1, 2, 3, 2, 1, 0];
            for (const [step, index] of order.entries()) {
                await page.keyboard.press(index > (order[step - 1] ?? 0) ? 'ArrowDown' : 'ArrowUp');
                const { name, painted } = kChoices[index];
                tree = await accessibilityTree(cdp);
                const selected = descendants(tree).filter((node) => node.role === 'option' && node.selected);
                assert.deepEqual(selected.map((node) => node.name), [name], `the choice selected, step ${step + 1}`);
                // The element draws the view on the browser's next frame.
                await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
                const seen = await paintedAcross(page);
                for (const [place, expected] of painted.entries()) {
                    const ok = expected === 'mixed' ? !near(seen[place], kLeft) && !near(seen[place], kRight) &&
                        !near(seen[place], kBlack) : near(seen[place], expected);
                    assert.ok(ok, `"${name}" at ${2 * place + 1}/8 of the width: painted ${seen[place]}, ` +
                        `expected ${expected}; across: ${JSON.stringify(seen)}`);
                }
            }
            assert.deepEqual(focused(tree), ['combobox "Stereo view"'], 'the control keeps the focus');

            // Without its alt the element no longer carries the alt's name.
            await page.evaluate(() => document.querySelector('carousel-turntable').removeAttribute('alt'));
            tree = await accessibilityTree(cdp);
            assert.deepEqual(descendants(tree).filter((node) => node.name === kAlt).map((node) => node.role), [],
                'nodes still named by the removed alt');
        } finally {
            await context.close();
        }
    });
});
