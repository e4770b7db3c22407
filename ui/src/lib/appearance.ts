// Colour arithmetic of the accent: channels, relative luminance and the readable text colour
// by the WCAG contrast rule.
const darkText = '#06120f';
const whiteText = '#ffffff';

export const hexPattern = /^#?([0-9a-fA-F]{6})$/;

export function channels(colour: string): [number, number, number] {
  const m = hexPattern.exec(colour);
  if (!m) return [0, 0, 0];
  const d = m[1];
  return [parseInt(d.slice(0, 2), 16), parseInt(d.slice(2, 4), 16), parseInt(d.slice(4, 6), 16)];
}

export function relativeLuminance(colour: string): number {
  const [r, g, b] = channels(colour).map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

const ratio = (a: number, b: number) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);

export function contrastColor(colour: string): string {
  const l = relativeLuminance(colour);
  return ratio(l, relativeLuminance(darkText)) >= ratio(l, relativeLuminance(whiteText)) ? darkText : whiteText;
}

