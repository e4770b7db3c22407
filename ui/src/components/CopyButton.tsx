// A copy button that shows a check mark for a moment after the clipboard took the text.
import { useEffect, useState } from 'preact/hooks';
import { Check, Copy } from 'lucide-preact';
import { copyText } from '../stores/helpers';

export const copyFeedbackMs = 1500;

export function CopyButton(props: { text: string; label: string; disabled?: boolean }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), copyFeedbackMs);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button
      type="button"
      class="icon-btn"
      title={props.label}
      aria-label={props.label}
      disabled={props.disabled}
      onClick={async () => {
        if (await copyText(props.text)) setCopied(true);
      }}
    >
      {copied ? <Check size={15} /> : <Copy size={15} />}
    </button>
  );
}
