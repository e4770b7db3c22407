// Formatting of values for display.

// "3 minutes ago", "yesterday", "now": the difference in the first unit it reaches.
const second = 1000;
const minute = 60 * second;
const hour = 60 * minute;
const day = 24 * hour;
const units: [Intl.RelativeTimeFormatUnit, number][] = [
  ['year', 365 * day],
  ['month', 30 * day],
  ['week', 7 * day],
  ['day', day],
  ['hour', hour],
  ['minute', minute],
  ['second', second],
];

const formatters = new Map<string, Intl.RelativeTimeFormat>();
function formatter(language: string): Intl.RelativeTimeFormat {
  let f = formatters.get(language);
  if (!f) {
    f = new Intl.RelativeTimeFormat(language, { numeric: 'auto', style: 'long' });
    formatters.set(language, f);
  }
  return f;
}

export function relativeTime(from: number, now: number, language: string): string {
  const diff = Math.max(0, now - from);
  for (const [unit, length] of units) {
    if (diff >= length) return formatter(language).format(-Math.floor(diff / length), unit);
  }
  return formatter(language).format(0, 'second');
}

// A commit's time (seconds since 1970) as a date and time: medium date, short time, in the
// given language.
const dateTimes = new Map<string, Intl.DateTimeFormat>();
export function commitTime(seconds: number, language: string): string {
  let f = dateTimes.get(language);
  if (!f) {
    f = new Intl.DateTimeFormat(language, { dateStyle: 'medium', timeStyle: 'short' });
    dateTimes.set(language, f);
  }
  return f.format(seconds * 1000);
}

// A conflict operation as shown: "merge" reads "Merge", "cherry-pick" "Cherry-pick".
export function operationLabel(op: string): string {
  if (op === '') return '';
  return op.charAt(0).toUpperCase() + op.slice(1);
}
