// The web view composites every box that scrolls as layers of its own, and the first such
// box a web process draws has the compositor prepare its programs first: under Xvfb, where
// its GL is Mesa's software rasterizer, that held the frame that first showed the changes
// list of a 100,000-file status for 60 to 100 ms while the page's thread was free (after a
// reload in the same process the same drawing took 30 ms). A box that scrolls, beneath the
// page where nothing shows it, is drawn in the page's first frames and then removed, so that
// work is done while the page starts.
const frames = 3;

export function warmUpScrolling(doc: Document = document): void {
  const box = doc.createElement('div');
  box.className = 'warm-up-scroll';
  box.setAttribute('aria-hidden', 'true');
  box.appendChild(doc.createElement('div'));
  doc.body.appendChild(box);
  let left = frames;
  const next = () => (--left > 0 ? requestAnimationFrame(next) : box.remove());
  requestAnimationFrame(next);
}
