// The toast stack: running, success and error notes of the page's operations.
import { CheckCircle2, TriangleAlert, X } from 'lucide-preact';
import { t } from '../i18n';
import { sheetStore, toastStore, type Toast } from '../stores/feedback';
import { CopyButton } from '../components/CopyButton';

// An error text too long for three lines of a toast is read in full in a sheet.
export function isLongMessage(message: string): boolean {
  return (message.match(/\n/g)?.length ?? 0) >= 3 || message.length > 160;
}

export function ToastStack() {
  const toasts = toastStore.s.toasts.value;
  return (
    <div class="toast-stack" aria-live="polite">
      {toasts.map((toast) => (
        <ToastView key={toast.id} toast={toast} />
      ))}
    </div>
  );
}

function ToastView({ toast }: { toast: Toast }) {
  const isError = toast.state === 'error';
  return (
    <div class={`toast ${toast.state}`} role={isError ? 'alert' : 'status'}>
      {toast.state === 'success' && <CheckCircle2 size={16} class="toast-mark success" />}
      {isError && <TriangleAlert size={16} class="toast-mark error" />}
      <div class="toast-message">{toast.message}</div>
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
        {isError && <CopyButton text={toast.message} label={t('common.copy')} />}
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
