// The notices of the page's operations (running, done, failed, stopped on conflicts), drawn
// where they cover nothing the user needs: in the window's corner, or at the foot of the
// topmost open sheet or dialog, below its actions.
import { signal } from '@preact/signals';
import { useLayoutEffect, useState } from 'preact/hooks';
import { CheckCircle2, GitMerge, TriangleAlert, X } from 'lucide-preact';
import { t } from '../i18n';
import { sheetStore, toastStore, type Toast } from '../stores/feedback';
import { CopyButton } from './CopyButton';

// An error text too long for three lines of a notice is read in full in a sheet.
export function isLongMessage(message: string): boolean {
  return (message.match(/\n/g)?.length ?? 0) >= 3 || message.length > 160;
}

// The open frames (sheets and dialogs), in the order they opened; the last one is on top.
const openFrames = signal<readonly number[]>([]);
let nextFrame = 1;

// Registers a frame while it is drawn; answers whether it is the topmost one.
export function useNoticeFrame(): boolean {
  const [id] = useState(() => nextFrame++);
  useLayoutEffect(() => {
    openFrames.value = [...openFrames.peek(), id];
    return () => {
      openFrames.value = openFrames.peek().filter((f) => f !== id);
    };
  }, [id]);
  return openFrames.value.at(-1) === id;
}

export const anyFrameOpen = () => openFrames.value.length > 0;

export function NoticeList(props: { class: string }) {
  const toasts = toastStore.s.toasts.value;
  if (toasts.length === 0) return null;
  return (
    <div class={props.class} aria-live="polite">
      {toasts.map((toast) => (
        <NoticeView key={toast.id} toast={toast} />
      ))}
    </div>
  );
}

function NoticeView({ toast }: { toast: Toast }) {
  const isError = toast.state === 'error';
  const stopped = toast.state === 'stopped';
  // The way to the conflicts is not offered inside their own sheet.
  const show = toast.show && sheetStore.s.sheet.value?.kind !== 'conflicts' ? toast.show : null;
  return (
    <div class={`toast ${toast.state}`} role={isError ? 'alert' : 'status'}>
      {toast.state === 'success' && <CheckCircle2 size={16} class="toast-mark success" />}
      {isError && <TriangleAlert size={16} class="toast-mark error" />}
      {stopped && <GitMerge size={16} class="toast-mark stopped" />}
      <div class="toast-text">
        <div class="toast-message">{toast.message}</div>
        {toast.detail !== undefined && toast.detail !== '' && (
          <details class="toast-detail">
            <summary>{t('toast.conflictStop.gitText')}</summary>
            <pre class="toast-detail-text mono">{toast.detail}</pre>
          </details>
        )}
      </div>
      <div class="toast-actions">
        {isError && isLongMessage(toast.message) && (
          <button
            type="button"
            class="btn small"
            onClick={() =>
              sheetStore.open({
                kind: 'output',
                payload: { title: t('toast.errorDetail'), text: toast.message, width: 1040 },
              })
            }
          >
            {t('common.details')}
          </button>
        )}
        {isError && <CopyButton text={toast.detail ? `${toast.message}\n${toast.detail}` : toast.message} label={t('common.copy')} />}
        {stopped && toast.detail && <CopyButton text={toast.detail} label={t('common.copy')} />}
        {show && (
          <button type="button" class="btn small accent toast-show" onClick={() => show.run()}>
            {show.label}
          </button>
        )}
        {toast.retry && (
          <button
            type="button"
            class="btn small accent"
            onClick={() => {
              const retry = toast.retry!;
              toastStore.dismiss(toast.id);
              retry();
            }}
          >
            {t(toast.retryLabel ?? 'common.retry')}
          </button>
        )}
        {toast.state !== 'running' && (
          <button type="button" class="icon-btn" aria-label={t('common.close')} title={t('common.close')} onClick={() => toastStore.dismiss(toast.id)}>
            <X size={14} />
          </button>
        )}
      </div>
    </div>
  );
}
