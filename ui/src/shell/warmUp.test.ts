import { afterEach, describe, expect, it, vi } from 'vitest';
import { warmUp } from './warmUp';

describe('warmUp', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('draws its scrolling box in the first frames only, hidden from assistive technology', () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
    warmUp();
    const box = () => document.querySelector('.warm-up-scroll');
    expect(box()?.getAttribute('aria-hidden')).toBe('true');
    let drawn = 0;
    while (frames.length > 0 && drawn < 10) {
      frames.shift()!(0);
      drawn++;
      if (drawn < 3) expect(box()).not.toBeNull();
    }
    expect(drawn).toBe(3);
    expect(box()).toBeNull();
  });
});
