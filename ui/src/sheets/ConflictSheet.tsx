// The conflict editor: every conflicted file of the active repository with its three
// versions and a result to edit, resolved by side, by the file on disk, by the edited
// result or by an AI proposal the user has checked; then the operation continued or
// aborted. The AI reply is drawn as plain text only.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { CircleCheckBig, File, FileBox } from 'lucide-preact';
import { t } from '../i18n';
import { operationLabel } from '../lib/format';
import { SheetFrame } from '../components/SheetFrame';
import { makeConflictEditor } from '../stores/conflictEditor';
import { sheetStore } from '../stores/feedback';
import { repoStore } from '../stores/repo';
import { AbortDialog } from './conflict/AbortDialog';
import { FileEditor } from './conflict/FileEditor';
import type { SheetProps } from './registry';
import './ConflictSheet.css';

export function ConflictSheet(props: SheetProps<'conflicts'>) {
  const editor = useMemo(() => makeConflictEditor(), []);
  const repo = repoStore.s.activePath.value;
  const state = repoStore.active();
  const entries = state?.conflicts ?? [];
  const op = operationLabel(state?.conflictOperation || 'conflict');
  const pending = editor.s.pending.value;
  const busy = repoStore.s.busy.value || pending;
  const confirmOpen = editor.s.abortConfirmOpen.value;

  const [selectedPath, setSelectedPath] = useState('');
  const selected = entries.find((e) => e.path === selectedPath) ?? entries[0] ?? null;
  const [result, setResult] = useState(selected?.current ?? '');
  // A new repository or a new selected file starts from its current version, without the
  // suggestion of the file before.
  useEffect(() => {
    setSelectedPath(selected?.path ?? '');
    setResult(selected?.current ?? '');
    editor.dismissSuggestion();
  }, [repo, selected?.path]);

  const close = () => {
    if (!editor.busy() && !editor.s.abortConfirmOpen.peek()) sheetStore.close();
  };
  return (
    <SheetFrame
      title={props.title}
      subtitle={t('conflict.subtitle', { operation: op, count: entries.length })}
      width={props.width}
      onClose={close}
    >
      {editor.s.operationError.value !== null && (
        <p class="cf-operation-error" role="alert">
          {t('conflict.operation.failed')}
          <br />
          {editor.s.operationError.value}
        </p>
      )}
      {entries.length === 0 ? (
        <div class="cf-resolved">
          <CircleCheckBig size={44} />
          <span>{t('conflict.all.resolved')}</span>
        </div>
      ) : (
        <div class="cf-body">
          <div class="cf-files">
            {entries.map((e) => (
              <button
                type="button"
                key={e.path}
                class={e.path === selected?.path ? 'cf-file selected' : 'cf-file'}
                title={e.path}
                disabled={busy}
                onClick={() => {
                  editor.dismissSuggestion();
                  setSelectedPath(e.path);
                }}
              >
                {e.isBinary ? <FileBox size={14} /> : <File size={14} />}
                <span class="cf-file-path clip-start">
                  <bdi>{e.path}</bdi>
                </span>
              </button>
            ))}
          </div>
          {selected ? (
            <FileEditor
              key={`${repo}\n${selected.path}`}
              repo={repo ?? ''}
              entry={selected}
              editor={editor}
              busy={busy}
              result={result}
              setResult={setResult}
            />
          ) : (
            <div class="cf-editor">{t('conflict.none.pending')}</div>
          )}
        </div>
      )}
      <div class="sheet-actions spread cf-footer">
        <button type="button" class="btn destructive cf-abort" disabled={busy} onClick={() => editor.askAbort(true)}>
          {t('conflict.abort')}
        </button>
        <span class="sheet-hint">{t(entries.length === 0 ? 'conflict.all.resolved' : 'conflict.resolve.all.hint')}</span>
        <span class="spacer" />
        <button type="button" class="btn" disabled={busy} onClick={() => sheetStore.close()}>
          {t('common.close')}
        </button>
        <button
          type="button"
          class="btn primary cf-continue"
          disabled={busy || entries.length > 0}
          onClick={() => void editor.continueOperation(t('conflict.continue', { operation: op }))}
        >
          {t('conflict.continue', { operation: op })}
        </button>
      </div>
      {confirmOpen && <AbortDialog editor={editor} busy={busy} operation={op} />}
    </SheetFrame>
  );
}
