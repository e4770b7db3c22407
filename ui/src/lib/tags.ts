// The tags view's pure rules: its remote, the search filter and the default selection.
import type { RemoteDto, TagInfo } from '../api/types';

export const tagsRemote = (remotes: readonly RemoteDto[]) => remotes[0]?.name ?? 'origin';

export function filterTags(tags: readonly TagInfo[], search: string): readonly TagInfo[] {
  if (search === '') return tags;
  const needle = search.toLowerCase();
  return tags.filter((t) => t.name.toLowerCase().includes(needle));
}

// The selection kept or chosen: a selected tag that still exists stays, even when the
// search hides it; otherwise the first shown tag, or the first tag when none is shown.
export function tagSelection(tags: readonly TagInfo[], shown: readonly TagInfo[], selected: string | null): string | null {
  if (selected !== null && tags.some((t) => t.name === selected)) return selected;
  return shown[0]?.name ?? tags[0]?.name ?? null;
}
