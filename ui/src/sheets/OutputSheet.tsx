// A read-only text, optionally filled while an AI command streams it.
import { useEffect, useState } from 'preact/hooks';
import { LoaderCircle } from 'lucide-preact';
import { t } from '../i18n';
import { sheetStore,  } from '../stores/feedback';
import { CopyButton } from '../components/CopyButton';
import { SheetFrame } from '../components/SheetFrame';
import { errorText } from '../lib/errors';
import type { SheetProps } from './registry';

export function OutputSheet(props: SheetProps<'output'>) {
  const { payload } = props.sheet;
  const [text, setText] = useState(payload.text);
  const [running, setRunning] = useState(payload.run !== undefined);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!payload.run) return;
    let open = true;
    payload
      .run((chunk) => {
        if (open) setText((shown) => shown + chunk);
      })
      .then(
        (whole) => {
          if (!open) return;
          setText(whole);
          setRunning(false);
        },
        (e) => {
          if (!open) return;
          setError(errorText(e));
          setRunning(false);
        },
      );
    return () => {
      open = false;
    };
  }, [payload]);

  return (
    <SheetFrame title={payload.title} width={payload.width ?? 640} onClose={() => sheetStore.close()}>
      {error !== null && <p class="output-error">{error}</p>}
      <div class="output-text">{text}</div>
      {running && (
        <p class="sheet-hint output-running">
          <LoaderCircle size={14} class="spin-slow" />
          {t('output.streaming')}
        </p>
      )}
      <div class="sheet-actions">
        <CopyButton text={text} label={t('common.copy')} disabled={running} />
        {payload.extra && (
          <button type="button" class="btn" disabled={running} onClick={payload.extra.onClick}>
            {payload.extra.label}
          </button>
        )}
        <button type="button" class="btn primary" onClick={() => sheetStore.close()}>
          {t('common.close')}
        </button>
      </div>
    </SheetFrame>
  );
}
