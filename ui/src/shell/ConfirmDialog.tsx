// The confirmation every destructive or surprising action asks first.
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n';
import { confirmStore, type PendingConfirm } from '../stores/feedback';
import { SheetFrame } from '../components/SheetFrame';

export function ConfirmDialog() {
  const pending = confirmStore.s.pending.value;
  if (!pending) return null;
  return <ConfirmCard pending={pending} />;
}

function ConfirmCard(props: { pending: PendingConfirm }) {
  const { op, args, destructive } = props.pending;
  const [skip, setSkip] = useState(false);
  const action = useRef<HTMLButtonElement>(null);
  useEffect(() => action.current?.focus(), [props.pending]);
  const cancelKey = `confirm.${op}.cancel`;
  const cancelText = t(cancelKey);
  const cancel = () => {
    setSkip(false);
    confirmStore.resolve(false);
  };
  const accept = () => {
    if (skip) confirmStore.skipFromNowOn(op);
    setSkip(false);
    confirmStore.resolve(true);
  };
  return (
    <SheetFrame title={t(`confirm.${op}.title`, args)} width={420} onClose={cancel}>
      <p class="sheet-subtitle">{t(`confirm.${op}.message`, args)}</p>
      <label class="check">
        <input type="checkbox" checked={skip} onChange={(e) => setSkip(e.currentTarget.checked)} />
        {t('common.dontAskAgain')}
      </label>
      <div class="sheet-actions">
        <button type="button" class="btn" onClick={cancel}>
          {cancelText !== cancelKey ? cancelText : t('common.cancel')}
        </button>
        <button type="button" ref={action} class={destructive ? 'btn destructive' : 'btn primary'} onClick={accept}>
          {t(`confirm.${op}.action`, args)}
        </button>
      </div>
    </SheetFrame>
  );
}
