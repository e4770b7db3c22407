// The tags of one repository as the tags view shows them: the search, the selection, which
// tags the remote has, the tagged commit's files and diff, and the tag operations.
import { computed, effect, untracked } from '@preact/signals';
import { api } from '../api';
import type { ChangedFileDto, FileDiffDto, TagInfo } from '../api/types';
import { t } from '../i18n';
import { latestRequest } from '../lib/latest';
import { filterTags, tagSelection, tagsRemote } from '../lib/tags';
import { fileListReads } from './fileListReads';
import { toolDeps, type ToolDeps } from './deps';
import { copyText } from './helpers';
import { createStore } from './store';

export function makeTagsStore(repo: string, deps: ToolDeps = {}) {
  const { repos, toasts, sheets, confirms, prefs } = toolDeps(deps);
  const store = createStore({
    search: '',
    selected: null as string | null,
    remoteNames: [] as string[],
    files: [] as ChangedFileDto[],
    selectedFile: null as string | null,
    diff: null as FileDiffDto | null,
    menu: null as { x: number; y: number; tag: TagInfo } | null,
  });
  const state = computed(() => repos.s.repos.value[repo] ?? null);
  const tags = computed(() => state.value?.tags ?? []);
  const remote = computed(() => tagsRemote(state.value?.remotes ?? []));
  const shown = computed(() => filterTags(tags.value, store.s.search.value));
  const published = computed(() => new Set(store.s.remoteNames.value));
  const selectedTag = computed(() => tags.value.find((tag) => tag.name === store.s.selected.value) ?? null);
  const reads = fileListReads(toasts, (patch) => store.set(patch));
  const remoteRequest = latestRequest();

  // Read whenever the tag list or the remote changes, and after publishing or deleting on the
  // remote, which leave the local list as it was.
  async function readRemoteTags(name: string): Promise<void> {
    const latest = remoteRequest.next();
    try {
      const names = await api.remoteTags(repo, name);
      if (latest()) store.set({ remoteNames: names });
    } catch {
      // Without the remote's list no tag counts as published.
      if (latest()) store.set({ remoteNames: [] });
    }
  }

  return Object.assign(store, {
    tags,
    remote,
    shown,
    published,
    selectedTag,

    start(): () => void {
      const stops = [
        effect(() => {
          const name = remote.value;
          void tags.value;
          untracked(() => void readRemoteTags(name));
        }),
        effect(() => {
          const chosen = tagSelection(tags.value, shown.value, store.s.selected.value);
          if (chosen !== store.s.selected.peek()) untracked(() => store.set({ selected: chosen }));
        }),
        effect(() => {
          const oid = selectedTag.value?.targetOid ?? null;
          void store.s.selected.value;
          untracked(() => void reads.files(oid === null ? null : () => api.commitFiles(repo, oid)));
        }),
        effect(() => {
          const oid = selectedTag.value?.targetOid ?? null;
          const path = store.s.selectedFile.value;
          const context = prefs.s.diffContext.value;
          untracked(() =>
            void reads.diff(oid === null || path === null ? null : () => api.commitFileDiff(repo, oid, path, context)),
          );
        }),
      ];
      return () => {
        for (const stop of stops) stop();
        remoteRequest.cancel();
        reads.cancel();
      };
    },

    setSearch(search: string) {
      store.set({ search });
    },
    select(name: string) {
      store.set({ selected: name });
    },
    selectFile(path: string | null) {
      store.set({ selectedFile: path });
    },
    openMenu(tag: TagInfo, x: number, y: number) {
      store.set({ selected: tag.name, menu: { x, y, tag } });
    },
    closeMenu() {
      store.set({ menu: null });
    },
    newTag() {
      sheets.open({ kind: 'createTag', oid: null });
    },
    copyName(tag: TagInfo) {
      void copyText(tag.name);
    },

    async publish(tag: TagInfo): Promise<boolean> {
      const name = remote.peek();
      const done = await repos.run(t('net.publishingTag', { name: tag.name }), () => api.pushTag(repo, name, tag.name), {
        repo,
        successMessage: t('toast.tagPublished', { name: tag.name }),
      });
      await readRemoteTags(name);
      return done;
    },
    async deleteLocal(tag: TagInfo): Promise<boolean> {
      if (!(await confirms.confirm('deleteLocalTag', { name: tag.name }))) return false;
      return repos.run(t('tags.deleteLocal'), () => api.deleteTag(repo, tag.name), {
        repo,
        successMessage: t('toast.tagDeleted', { name: tag.name }),
      });
    },
    async deleteRemote(tag: TagInfo): Promise<boolean> {
      const name = remote.peek();
      if (!(await confirms.confirm('deleteRemoteTag', { name: tag.name, remote: name }))) return false;
      const done = await repos.run(t('net.deletingRemoteTag'), () => api.deleteRemoteTag(repo, name, tag.name), {
        repo,
        successMessage: t('toast.tagDeletedRemote', { name: tag.name }),
      });
      await readRemoteTags(name);
      return done;
    },
  });
}

export type TagsStore = ReturnType<typeof makeTagsStore>;
