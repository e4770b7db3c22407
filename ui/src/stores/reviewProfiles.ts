// The review-profile choices: the user's own profiles, the last one used (overall and per
// repository), deep review and the folder of shared profiles.
import type { ReviewProfile } from '../api/types';
import { readFlag, readJson, readText, writeFlag, writeJson, writeText } from './storage';
import { createStore } from './store';

export interface ReviewProfileState {
  profiles: ReviewProfile[] | null;
  lastProfileId: string;
  lastProfileByRepo: Record<string, string>;
  deep: boolean;
  profilesDir: string;
}

export const defaultProfilesDir = '.tarnwick/review-profiles';

function profileList(v: unknown): ReviewProfile[] | null {
  if (!Array.isArray(v)) return null;
  return v.filter(
    (p): p is ReviewProfile =>
      typeof p === 'object' &&
      p !== null &&
      typeof p.id === 'string' &&
      typeof p.name === 'string' &&
      typeof p.instructions === 'string',
  );
}

function textMap(v: unknown): Record<string, string> {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return {};
  const out: Record<string, string> = {};
  for (const [k, x] of Object.entries(v)) if (typeof x === 'string') out[k] = x;
  return out;
}

export function readReviewProfiles(): ReviewProfileState {
  return {
    profiles: profileList(readJson<unknown>('review.profiles', null)),
    lastProfileId: readText('review.profile', 'general'),
    lastProfileByRepo: textMap(readJson<unknown>('review.profileByRepo', {})),
    deep: readFlag('review.deep', false),
    profilesDir: readText('review.profilesDir', ''),
  };
}

// The folder sent to the review-profile commands: null (the default folder) when blank.
export const profilesDirArg = (dir: string): string | null => (dir.trim() === '' ? null : dir.trim());

export function makeReviewProfileStore() {
  const store = createStore<ReviewProfileState>(readReviewProfiles());
  return Object.assign(store, {
    setProfiles(list: ReviewProfile[]) {
      writeJson('review.profiles', list);
      store.set({ profiles: list });
    },
    reset() {
      writeJson('review.profiles', null);
      store.set({ profiles: null });
    },
    setLastProfile(id: string, repo?: string | null) {
      writeText('review.profile', id);
      if (repo) {
        const byRepo = { ...store.s.lastProfileByRepo.peek(), [repo]: id };
        writeJson('review.profileByRepo', byRepo);
        store.set({ lastProfileId: id, lastProfileByRepo: byRepo });
      } else {
        store.set({ lastProfileId: id });
      }
    },
    lastProfileFor(repo?: string | null): string {
      const own = repo ? store.s.lastProfileByRepo.peek()[repo] : undefined;
      return own ? own : store.s.lastProfileId.peek();
    },
    setDeep(deep: boolean) {
      writeFlag('review.deep', deep);
      store.set({ deep });
    },
    setProfilesDir(dir: string) {
      writeText('review.profilesDir', dir);
      store.set({ profilesDir: dir });
    },
  });
}

export const reviewProfileStore = makeReviewProfileStore();
