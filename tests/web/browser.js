// Debian's Chromium, headless, driven by puppeteer-core: started with a fresh
// profile that is removed again, and no network of its own (no component
// updates, sync or background requests). Every request a page makes is kept,
// so that a test can check that none left it.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const puppeteer = require("puppeteer-core");

const CHROMIUM = process.env.QUIB_CHROMIUM || "/usr/bin/chromium";

async function startBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "quib-web-profile-"));
  const args = [
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--user-data-dir=" + profile,
  ];
  // Chromium's sandbox refuses to run as root; an ordinary user keeps it.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath: CHROMIUM,
      headless: true,
      args,
      timeout: 60000,
      protocolTimeout: 120000,
    });
  } catch (e) {
    fs.rmSync(profile, { recursive: true, force: true });
    throw e;
  }
  return {
    browser,
    // A page with its requests recorded in page.requests.
    async newPage() {
      const page = await browser.newPage();
      page.requests = [];
      page.on("request", (request) => page.requests.push(request.url()));
      return page;
    },
    // Closes Chromium, kills it when it does not close, and removes the profile.
    async stop() {
      const child = browser.process();
      await Promise.race([browser.close(), new Promise((resolve) => setTimeout(resolve, 10000))]);
      if (child && child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

module.exports = { startBrowser };
