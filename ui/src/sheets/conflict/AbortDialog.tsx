// The question before the operation in progress is aborted.
import { useEffect, useRef } from 'preact/hooks';
import { Loader } from 'lucide-preact';
import { t } from '../../i18n';
import type { ConflictEditor } from '../../stores/conflictEditor';
export function AbortDialog(props: { editor: ConflictEditor; busy: boolean; operation: string }) {
  const ref = useRef<HTMLDialogElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const { editor, busy } = props;
  useEffect(() => {
    const d = ref.current;
    if (d && typeof d.showModal === 'function' && !d.open) d.showModal();
    else d?.setAttribute('open', '');
    cancelRef.current?.focus();
  }, []);
  return (
    <dialog
      ref={ref}
      class="cf-confirm"
      aria-label={t('conflict.abort.confirm.title', { operation: props.operation })}
      onCancel={(e) => e.preventDefault()}
      onKeyDown={(e) => {
        // Keys stay in the dialog: Escape closes the question, never the sheet behind it.
        e.stopPropagation();
        if (e.key === 'Escape') {
          e.preventDefault();
          if (!editor.busy()) editor.askAbort(false);
        }
      }}
      onMouseDown={(e) => e.stopPropagation()}
    >
      <h3 class="cf-confirm-title">{t('conflict.abort.confirm.title', { operation: props.operation })}</h3>
      <p class="sheet-subtitle">{t('conflict.abort.confirm.message')}</p>
      <div class="sheet-actions">
        <button type="button" ref={cancelRef} class="btn cf-confirm-cancel" disabled={busy} onClick={() => editor.askAbort(false)}>
          {t('common.cancel')}
        </button>
        <button
          type="button"
          class="btn destructive cf-confirm-abort"
          disabled={busy}
          onClick={() => void editor.abort(t('conflict.abort'))}
        >
          {busy && <Loader size={13} class="spin" />}
          {t('conflict.abort.confirm.button', { operation: props.operation })}
        </button>
      </div>
    </dialog>
  );
}
