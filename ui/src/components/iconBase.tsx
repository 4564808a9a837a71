// One icon: a 256-unit square drawing in the text colour. Every icon is decorative:
// hidden from assistive technology.
import type { ReactElement } from "react";

export type IconWeight = "thin" | "light" | "regular" | "bold" | "fill" | "duotone";

export interface IconProps {
  size?: number | string;
  weight?: IconWeight;
  className?: string;
}

/** An icon component drawn from the given weights' drawings. */
export function icon(weights: Partial<Record<IconWeight, ReactElement>>) {
  return function Icon({ size = "1em", weight = "regular", className }: IconProps) {
    return (
      <svg
        xmlns="http://www.w3.org/2000/svg"
        width={size}
        height={size}
        fill="currentColor"
        viewBox="0 0 256 256"
        className={className}
        aria-hidden="true"
        focusable="false"
      >
        {weights[weight]}
      </svg>
    );
  };
}
