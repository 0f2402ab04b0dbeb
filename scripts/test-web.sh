#!/usr/bin/env bash
# The browser stage: builds the element, its page and its npm package (scripts/web.sh), runs
# the browser tests in Debian's headless Chromium through playwright-core from npm (no browser
# is downloaded): the page of one element, and the 24 pictures it paints; elements in pages of
# a site that installs the package with npm; the element's size and sharpness at several
# device scales; the element and its view control in Chromium's accessibility tree. Then the
# same element in Debian's firefox-esr through puppeteer-core (WebDriver BiDi); then prints the
# figures beside a peer turntable from npm, as the browser paints them
# (bench/web/compare_with_peer.mjs). Fails when a test fails. Runs on Debian's Node.js 18 as
# on newer ones.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_packages "${WEB_TEST_PACKAGES[@]}"
if ! command -v npm >/dev/null; then install_packages nodejs npm; fi

bash scripts/web.sh
page_dir=$PWD/${CAROUSEL_WEB_BUILD_DIR:-build/web}/page

echo "== web: browser tests (Chromium)"
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
CAROUSEL_PAGE_DIR=$page_dir node --test --test-concurrency=1 tests/web/browser.test.mjs tests/web/element.test.mjs \
    tests/web/painted_pictures.test.mjs tests/web/sizing.test.mjs tests/web/accessibility.test.mjs

echo "== web: browser tests (firefox-esr)"
CAROUSEL_PAGE_DIR=$page_dir node --test --test-concurrency=1 tests/web/firefox.test.mjs

echo "== web: figures beside a peer turntable, as painted"
CAROUSEL_PAGE_DIR=$page_dir node bench/web/compare_with_peer.mjs 5

echo "== web: the pause that does not spin, at three paces"
CAROUSEL_PAGE_DIR=$page_dir node bench/web/pace.mjs

echo "== web: the page built from photos (CAROUSEL_FRAMES_FROM)"
bash tests/build/frames_from_cross_test.sh web build/web-from-photos
