// Work the web view does the first time a page uses something, done while the page starts
// rather than in the first drawing of a view. Under Xvfb, a status of 100,000 files drawn
// right after the page's load held its frames for 115 to 145 ms; a second drawing of it in
// the same web process, for 35.
//
// - The page's two fonts are files the page's style sheet names; the web view reads and
//   prepares a font when a drawing first needs it, inside that drawing (the changes view's
//   first drawing took 45 ms against 22 ms with its fonts ready). They are asked for at once.
// - The web view composites every box that scrolls as layers of its own, and the first such
//   box a web process draws has the compositor prepare its programs first (with Mesa's
//   software GL, 60 to 100 ms while the page's thread was free). A box that scrolls, beneath
//   the page where nothing shows it, is drawn in the page's first frames and then removed.
const pageFonts = ['12px "Onest Variable"', '12px "Fira Code Variable"'];
const frames = 3;

export function warmUp(doc: Document = document): void {
  // jsdom has no font set.
  for (const font of pageFonts) void doc.fonts?.load(font).catch(() => undefined);
  const box = doc.createElement('div');
  box.className = 'warm-up-scroll';
  box.setAttribute('aria-hidden', 'true');
  box.appendChild(doc.createElement('div'));
  doc.body.appendChild(box);
  let left = frames;
  const next = () => (--left > 0 ? requestAnimationFrame(next) : box.remove());
  requestAnimationFrame(next);
}
