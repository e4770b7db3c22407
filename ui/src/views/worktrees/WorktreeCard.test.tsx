import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { worktreeInfo as wt } from '../../test/backend';
import { deferred, type Deferred } from '../../test/ipc';
import { mount, pageQueries, unmount } from '../../test/page';
import { openTestRepo, testRepo } from '../../test/repoBackend';
import { makeWorktreesStore } from '../../stores/worktrees';
import { WorktreeCard } from './WorktreeCard';

const linked = wt('/w/repo-worktrees/feat', 'feat');
let root: HTMLElement;
const { q, settle } = pageQueries(() => root);

afterEach(async () => {
  if (root) await unmount(root);
});

// Types into a field as a user does: focus (leaving the field before), the text, and, when
// asked, leaving it, all before the page draws again.
function type(el: HTMLInputElement | HTMLTextAreaElement, text: string, leave = false) {
  el.focus();
  el.value = text;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  if (leave) el.blur();
}

describe('a worktree card saving its task and notes', () => {
  it('sends what the fields hold when each is left, and shows the later save whichever answer comes first', async () => {
    const answers: Deferred<unknown>[] = [];
    const page = await openTestRepo({
      worktree_metas: () => ({ [linked.path]: { task: '', notes: '' } }),
      set_worktree_meta: () => {
        const d = deferred();
        answers.push(d);
        return d.promise;
      },
    });
    const store = makeWorktreesStore(testRepo, page);
    await store.loadMetas();
    root = await mount(<WorktreeCard store={store} repo={testRepo} worktree={linked} currentBranch="main" />);
    const task = q<HTMLInputElement>('.wt-task input')!;
    const notes = q<HTMLTextAreaElement>('.wt-notes')!;

    await act(() => type(task, 'login page'));
    // Moving to the notes leaves the task; the notes are typed and left before a redraw.
    await act(() => type(notes, 'ask about the design', true));
    expect(page.argsOf('set_worktree_meta')).toEqual([
      { repo: testRepo, path: linked.path, task: 'login page', notes: '' },
      { repo: testRepo, path: linked.path, task: 'login page', notes: 'ask about the design' },
    ]);

    // The later save is answered first, the earlier one after it.
    answers[1].resolve(null);
    await settle();
    answers[0].resolve(null);
    await settle();
    expect(store.s.metas.value?.[linked.path]).toEqual({ task: 'login page', notes: 'ask about the design' });
    expect(task.value).toBe('login page');
    expect(notes.value).toBe('ask about the design');
  });
});
