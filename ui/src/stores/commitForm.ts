// The commit box's texts, one for the whole page: they survive switching tabs and
// repositories, and only a successful commit or amend clears them.
import { createStore } from './store';

export interface CommitFormState {
  summary: string;
  description: string;
  breaking: boolean;
  amending: boolean;
}

// The message sent: the trimmed summary, then an empty line and the trimmed description.
export function commitMessage(summary: string, description: string): string {
  const s = summary.trim();
  const d = description.trim();
  return d === '' ? s : `${s}\n\n${d}`;
}

export function makeCommitFormStore() {
  const store = createStore<CommitFormState>({ summary: '', description: '', breaking: false, amending: false });
  const loadFrom = (message: string) => {
    const [first, ...rest] = message.split('\n');
    store.set({ summary: first, description: rest.join('\n').trim() });
  };
  return Object.assign(store, {
    setSummary: (summary: string) => store.set({ summary }),
    setDescription: (description: string) => store.set({ description }),
    setBreaking: (breaking: boolean) => store.set({ breaking }),
    loadFrom,
    startAmend(message: string) {
      loadFrom(message);
      store.set({ amending: true });
    },
    stopAmend: () => store.set({ amending: false }),
    clear: () => store.set({ summary: '', description: '', breaking: false, amending: false }),
    message: () => commitMessage(store.s.summary.peek(), store.s.description.peek()),
  });
}

export const commitFormStore = makeCommitFormStore();
