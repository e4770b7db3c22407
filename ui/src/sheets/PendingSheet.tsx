// The frame of a sheet whose content is not built yet: its title and a way to close it.
import { t } from '../i18n';
import { SheetFrame } from '../components/SheetFrame';
import { sheetStore } from '../stores/feedback';

export function PendingSheet(props: { title: string; width: number }) {
  return (
    <SheetFrame title={props.title} width={props.width} onClose={() => sheetStore.close()}>
      <div class="sheet-actions">
        <button type="button" class="btn primary" onClick={() => sheetStore.close()}>
          {t('common.close')}
        </button>
      </div>
    </SheetFrame>
  );
}
