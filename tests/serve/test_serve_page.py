"""The built-in page of `velto serve` in a real browser: headless Chromium
driven by Selenium loads /, types a sentence, presses Speak, and the audio
element plays to its end with no error in the console."""

import os
import shutil
import tempfile

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from serve_support import Server

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"


@pytest.fixture
def browser():
    profile = tempfile.mkdtemp(prefix="velto-chromium-")
    options = Options()
    options.binary_location = CHROMIUM
    # Nothing reaches the network, and nothing of another profile is read.
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--mute-audio", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to start as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def test_the_page_speaks_a_typed_sentence(browser):
    with Server() as server:
        browser.get(f"http://127.0.0.1:{server.port}/")
        WebDriverWait(browser, 20).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#voice option"))
        text = browser.find_element(By.ID, "text")
        text.clear()
        text.send_keys("Hello from the browser. It plays to the end.")
        browser.find_element(By.ID, "speak").click()
        WebDriverWait(browser, 40).until(lambda d: d.execute_script("return document.getElementById('player').ended"))
        duration = browser.execute_script("return document.getElementById('player').duration")
        assert 1.5 < duration < 6, duration
        assert browser.find_element(By.ID, "download").get_attribute("href").startswith("blob:")
        errors = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
        assert not errors, errors
        assert "POST /v1/audio/speech 200 voice=velto-en-us chars=44" in server.log()
        assert server.stop() == 0
