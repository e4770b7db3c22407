// The search field of a popover: takes the focus once, when it appears, so a redraw while
// the user works in the list never pulls the focus back.
import { useEffect, useRef } from 'preact/hooks';

export function SearchField(props: { value: string; placeholder: string; onInput: (text: string) => void }) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  return (
    <input
      ref={field}
      class="popover-search"
      type="text"
      placeholder={props.placeholder}
      value={props.value}
      onInput={(e) => props.onInput(e.currentTarget.value)}
    />
  );
}
