// The modal card every sheet and the confirmation dialog are drawn in. The topmost card
// holds the page's notices at its foot, below everything it shows, so none covers its actions.
import type { ComponentChildren } from 'preact';
import { X } from 'lucide-preact';
import { t } from '../i18n';
import { NoticeList, useNoticeFrame } from './Notices';
import { useEscape } from './useEscape';

export function SheetFrame(props: {
  title: string;
  subtitle?: string;
  width?: number;
  onClose: () => void;
  children: ComponentChildren;
}) {
  useEscape(props.onClose);
  const onTop = useNoticeFrame();
  return (
    <div class="sheet-overlay" onMouseDown={props.onClose}>
      <div
        class="sheet-card"
        role="dialog"
        aria-modal="true"
        aria-label={props.title}
        style={{ width: `${props.width ?? 460}px` }}
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div class="sheet-header">
          <div class="sheet-heading">
            <h2 class="sheet-title">{props.title}</h2>
            {props.subtitle !== undefined && <p class="sheet-subtitle">{props.subtitle}</p>}
          </div>
          <button type="button" class="icon-btn sheet-close" aria-label={t('common.close')} onClick={props.onClose}>
            <X size={16} />
          </button>
        </div>
        <div class="sheet-body">{props.children}</div>
        {onTop && <NoticeList class="sheet-notices" />}
      </div>
    </div>
  );
}
