// The history view's pure rules: row selection, the commits handed to a cherry-pick, the
// search for a commit another view asked for, and the parts of a commit message.
import type { CommitInfo, TagInfo } from '../api/types';

export const logPageSize = 200;
// Pages loaded beyond those shown while looking for a commit another view asked for.
export const pendingPageLimit = 20;

export interface Selection {
  primary: string | null;
  extra: ReadonlySet<string>;
}

export interface ClickKeys {
  shift: boolean;
  ctrl: boolean;
}

export function clickSelection(commits: readonly CommitInfo[], sel: Selection, oid: string, keys: ClickKeys): Selection {
  if (keys.shift && sel.primary !== null) {
    const from = commits.findIndex((c) => c.oid === sel.primary);
    const to = commits.findIndex((c) => c.oid === oid);
    if (from < 0 || to < 0) return { primary: oid, extra: new Set() };
    const [lo, hi] = from <= to ? [from, to] : [to, from];
    return { primary: sel.primary, extra: new Set(commits.slice(lo, hi + 1).map((c) => c.oid)) };
  }
  if (keys.ctrl && sel.primary !== null) {
    if (oid === sel.primary) return sel;
    const extra = new Set(sel.extra);
    if (extra.has(oid)) extra.delete(oid);
    else extra.add(oid);
    return { primary: sel.primary, extra };
  }
  return { primary: oid, extra: new Set() };
}

export const isSelected = (sel: Selection, oid: string) => sel.primary === oid || sel.extra.has(oid);

// The commits a cherry-pick from a row copies, oldest first: the selection when the row is
// part of it, else the row alone. Merge commits cannot be copied.
export function cherryPickOids(
  commits: readonly CommitInfo[],
  sel: Selection,
  rowOid: string,
): { oids: string[] } | { merge: true } {
  const chosen = isSelected(sel, rowOid)
    ? commits.filter((c) => isSelected(sel, c.oid))
    : commits.filter((c) => c.oid === rowOid);
  if (chosen.some((c) => c.isMerge)) return { merge: true };
  return { oids: chosen.map((c) => c.oid).reverse() };
}

export type PendingStep = 'found' | 'wait' | 'loadMore' | 'notFound';

export function pendingStep(
  commits: readonly CommitInfo[],
  oid: string,
  loading: boolean,
  complete: boolean,
  extraPages: number,
): PendingStep {
  if (commits.some((c) => c.oid === oid)) return 'found';
  if (loading) return 'wait';
  if (!complete && extraPages < pendingPageLimit) return 'loadMore';
  return 'notFound';
}

export const commitSubject = (message: string) => {
  const cut = message.indexOf('\n');
  return cut < 0 ? message : message.slice(0, cut);
};

export const commitBody = (message: string) => {
  const cut = message.indexOf('\n');
  return cut < 0 ? '' : message.slice(cut + 1).trim();
};

export function tagsByCommit(tags: readonly TagInfo[]): Map<string, string[]> {
  const map = new Map<string, string[]>();
  for (const tag of tags) {
    const names = map.get(tag.targetOid);
    if (names) names.push(tag.name);
    else map.set(tag.targetOid, [tag.name]);
  }
  return map;
}

// Which newest-commit entries the menu of a row offers.
export function tipEntries(isFirst: boolean, loaded: number, published: boolean) {
  return { amend: isFirst, undo: isFirst && loaded > 1 && !published };
}
