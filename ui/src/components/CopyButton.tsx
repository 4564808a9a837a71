// A small button that copies a text: a copy icon, or a check mark just after a copy.
import type { IconWeight } from "./iconBase";
import { CheckIcon, CopyIcon } from "./icons";

interface CopyButtonProps {
  className: string;
  title: string;
  label: string;
  copied: boolean;
  iconSize: number;
  iconWeight?: IconWeight;
  onCopy: () => Promise<void>;
}

export function CopyButton({ className, title, label, copied, iconSize, iconWeight, onCopy }: CopyButtonProps) {
  return (
    <button type="button" className={className} title={title} aria-label={label} onClick={() => void onCopy()}>
      {copied ? <CheckIcon size={iconSize} weight={iconWeight} /> : <CopyIcon size={iconSize} weight={iconWeight} />}
    </button>
  );
}
